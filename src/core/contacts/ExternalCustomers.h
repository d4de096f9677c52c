// The external customers of the chosen customer-contact members, as member
// tree nodes under one group node per member.
#pragma once

#include "contacts/Members.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tulvex {

// The reply texts of externalcontact/list (of one follow user) and
// externalcontact/get (of one customer): the body between "<response>" and
// "</response>" of the request (GET, 15 s).
QString ListExternalContacts(const QString& apiBase, const QString& token, const QString& followUser);
QString GetExternalContact(const QString& apiBase, const QString& token, const QString& externalUserId);

// Why the customers cannot be fetched (customer contact off, no follow user
// chosen), or empty when they can.
QString ExternalCustomersCheck(bool customerContactOn, const QStringList& chosenFollowUsers);

struct ExternalCustomersHooks {
    std::function<void(int done, int total)> progress;
    std::function<void(const QString& line)> log;   // errors skipped on the way
};

// For each follow user in order: a group node ("dept." + user below "dept.0",
// its caption followed by "(" + number of customers + ")"), then one member
// node per customer whose get reply succeeded. A list reply with 40014 or
// 42001 ends the run with Error (the warning text); other failed replies are
// logged and skipped. The tree comes back arranged.
std::shared_ptr<MemberTree> FetchExternalCustomers(const QString& apiBase, const QString& token,
                                                   const QStringList& followUsers,
                                                   const ExternalCustomersHooks& hooks = {});

} // namespace tulvex

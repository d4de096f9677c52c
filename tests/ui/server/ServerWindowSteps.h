#pragma once

// Steps shared by the tests of the server windows: signing in to a stand-in
// server and finding rows, menu entries and single values.
#include "FakeServiceController.h"
#include "PeerFixture.h"
#include "UiHarness.h"

#include "common/AppContext.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "ui/server/ServerSession.h"

#include <QAction>
#include <QTest>

#include <memory>
#include <QTreeWidget>

namespace tulvex::test {

inline const QString AdminPassword = QStringLiteral("Adm1n");

// The stand-in with the demonstration data, and short channel timeouts so that a
// failing exchange ends a test quickly.
inline std::unique_ptr<PeerFixture> StartDemoPeer()
{
    auto peer = std::make_unique<PeerFixture>(AdminPassword, QList<peer::Fault>{}, true);
    App().settings.set("server/connect_timeout_ms", "2000");
    App().settings.set("server/receive_timeout_ms", "5000");
    return peer;
}

// Signs in as the administrator and fills the server node.
inline ui::ServerSession* signIn(MainWindowHarness& h, const PeerFixture& peer, const QString& password = AdminPassword)
{
    server::SetCurrentServer(QStringLiteral("127.0.0.1"), peer.port());
    auto* session = new ui::ServerSession(h.window(), h.prompter, nullptr, std::make_shared<FakeServiceController>());
    server::SignedInUser u;
    if (!server::CheckServerUser(QStringLiteral("admin"), password, &u).isEmpty())
        return nullptr;
    u.connectionName = QStringLiteral("演示");
    server::SignIn().user = u;
    session->LoginCorpSuccess();
    return session;
}

inline qint64 scalar(const QString& sql)
{
    server::Dataset d = server::RemoteQuery(sql);
    d.first();
    return d.eof() ? -1 : d.asInteger(0);
}

inline QTreeWidgetItem* rowWith(QTreeWidget* list, int column, const QString& text)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(column) == text)
            return list->topLevelItem(i);
    return nullptr;
}

// Clicks a list row where it is drawn (with modifiers: ctrl-click adds to the selection).
inline void clickListRow(QTreeWidget* list, QTreeWidgetItem* item, Qt::KeyboardModifiers mods = {})
{
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->visualItemRect(item).center());
}

// The first enabled entry of a menu of the window with this text.
inline QAction* menuAction(QWidget* window, const QString& text)
{
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text && a->isEnabled())
            return a;
    return nullptr;
}

} // namespace tulvex::test

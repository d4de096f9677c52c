#pragma once

// A stand-in for the greeting search interface: HTTPS on 127.0.0.1 with the
// test CA, answering the page named by the query's "pn" from a script.

#include "../core/wecom/LoopbackServer.h"
#include "TestCa.h"

#include "common/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <functional>
#include <map>

namespace tulvex::test {

class GreetingSearchFake : public LoopbackServer {
public:
    // What the service answers for page `pn` (counted from 0); status 200.
    using Script = std::function<QByteArray(int pn)>;

    GreetingSearchFake() : LoopbackServer(TestCa::get().certFile, TestCa::get().keyFile)
    {
        onRequest([this](const httplib::Request& req, httplib::Response& res) {
            const int pn = req.has_param("pn") ? std::stoi(req.get_param_value("pn")) : -1;
            Script script;
            {
                std::lock_guard lock(scriptMutex_);
                script = script_;
                QMap<QString, QString> params;
                for (const auto& [k, v] : req.params)
                    params.insert(QString::fromStdString(k), QString::fromStdString(v));
                params_.append(params);
            }
            const QByteArray body = script ? script(pn) : Page({});
            res.status = status_;
            res.set_content(body.toStdString(), "application/json");
        });
    }

    // The HTTP status of every reply (200 unless set).
    void setStatus(int status) { status_ = status; }
    void setScript(Script script)
    {
        std::lock_guard lock(scriptMutex_);
        script_ = std::move(script);
    }
    // Pages 0.. list the given items; the page after them lists none.
    void setPages(const QList<QList<QPair<QString, QString>>>& pages)
    {
        setScript([pages](int pn) { return pn >= 0 && pn < pages.size() ? Page(pages.at(pn)) : Page({}); });
    }

    // The "pn" of every request seen, in order.
    QList<int> askedPages() const
    {
        QList<int> out;
        for (const auto& p : queries())
            out << p.value(QStringLiteral("pn")).toInt();
        return out;
    }
    // The decoded query values of every request seen, in order.
    QList<QMap<QString, QString>> queries() const
    {
        std::lock_guard lock(scriptMutex_);
        return params_;
    }

    // Points the download at this service, trusting the test CA, without waits.
    void pointSettings(Settings& settings, int maxBadReplies = 3) const
    {
        settings.set(QStringLiteral("greetings/search_host"), QStringLiteral("127.0.0.1:%1").arg(port()));
        settings.set(QStringLiteral("greetings/request_pause_ms"), QStringLiteral("0"));
        settings.set(QStringLiteral("greetings/max_bad_replies"), QString::number(maxBadReplies));
        settings.set(QStringLiteral("network/ca_file"), TestCa::get().caFile);
    }

    // A reply listing the items ("stat0" type, "content" text) as the service does.
    static QByteArray Page(const QList<QPair<QString, QString>>& items)
    {
        QJsonArray disp;
        for (const auto& [type, text] : items)
            disp.append(QJsonObject{{QStringLiteral("stat0"), type}, {QStringLiteral("content"), text}});
        const QJsonObject first{{QStringLiteral("disp_data"), disp}};
        return QJsonDocument(QJsonObject{{QStringLiteral("data"), QJsonArray{first}}}).toJson(QJsonDocument::Compact);
    }

private:
    mutable std::mutex scriptMutex_;
    Script script_;
    std::atomic_int status_{200};
    QList<QMap<QString, QString>> params_;
};

} // namespace tulvex::test

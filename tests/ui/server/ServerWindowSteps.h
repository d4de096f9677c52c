#pragma once

// Steps shared by the tests of the server windows: signing in to a stand-in
// server, opening a window from its row of the server tree, and finding rows,
// menu entries and single values.
#include "FakeServiceController.h"
#include "PeerFixture.h"
#include "UiHarness.h"

#include "common/AppContext.h"
#include "server/SignIn.h"
#include "server/remote/Remote.h"
#include "store/Parameters.h"
#include "ui/server/ServerSession.h"

#include <QAction>
#include <QTest>

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <source_location>

namespace tulvex::test {

inline const QString AdminPassword = QStringLiteral("Adm1n");

// How long (ms) an exchange with the stand-in may take on the loaded shared machine.
inline constexpr int Slow = 15000;

// The stand-in with the demonstration data, and short channel timeouts so that a
// failing exchange ends a test quickly.
inline std::unique_ptr<PeerFixture> StartDemoPeer()
{
    auto peer = StartDemoServer(AdminPassword);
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

// Prepares the database of a program that works as a client of the company
// server (parameter 71 at 2), so that it reads the server's WeCom values.
inline void ServerMode(QSqlDatabase db)
{
    SetParaValue(db, 71, QStringLiteral("2"));
}

// The main window signed in to the stand-in as the administrator when it is
// made; `session` is null when the sign-in failed.
class SignedInWindow : public MainWindowHarness {
public:
    explicit SignedInWindow(const PeerFixture& peer, const std::function<void(QSqlDatabase)>& prepare = {})
        : MainWindowHarness(prepare), session(signIn(*this, peer))
    {
    }

    // Opens the window behind a row of the server tree as a person does, with a
    // double click on the row, and returns it as `opened` names it in the
    // session. Null, and the test failed at the caller's line, when there is no
    // session or no such row, or the double click could not be made.
    template <class W>
    W* open(const QString& row, W* (ui::ServerSession::*opened)() const,
            std::source_location where = std::source_location::current())
    {
        const char* file = where.file_name();
        const int line = int(where.line());
        QTreeWidgetItem* item = node(row);
        if (!session)
            QTest::qFail("not signed in", file, line);
        else if (!item)
            QTest::qFail(qPrintable(QStringLiteral("no row \"%1\" in the tree").arg(row)), file, line);
        else if (DoubleClickNode(window().tree(), item, file, line))
            return (session->*opened)();
        return nullptr;
    }

    ui::ServerSession* const session;
};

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

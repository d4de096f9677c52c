/*
 * Exercises the scheme part of the main window: first start, creating, opening, renaming and
 * deleting, driven through buttons, menus and tree nodes. Each test builds its own
 * MainWindowHarness, some with a callback that seeds the database, acts, and then compares the
 * views with SmsConfig() and the stored rows. schemes() is the common probe: it folds two menus
 * and the tree into one list with "*" on the current scheme. A RecordingComposer lives on the
 * test's stack and is destroyed before the harness, so the tests that install one hand the window
 * a null composer before they return.
 */
#include "UiHarness.h"

#include "compose/SmsConfig.h"
#include "store/Sql.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using test::MainWindowHarness;

namespace {

// Captions of a menu's items, the ticked ones marked with "*".
QStringList menuItems(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isChecked() ? "*" : "") + a->text();
    return out;
}

QStringList schemeNodes(MainWindowHarness& h)
{
    QStringList out;
    QTreeWidgetItem* parent = h.window().schemeParentNode();
    // A missing parent node ends the loop at once and gives an empty list. ImageIndex 6 is taken
    // as the current scheme's mark, the tree's counterpart of a ticked action.
    for (int i = 0; parent && i < parent->childCount(); ++i)
        out << (ui::TfrmMain::nodeData(parent->child(i)).ImageIndex == 6 ? "*" : "") + parent->child(i)->text(0);
    return out;
}

// Both scheme menus and the tree agree; returns their common list.
QStringList schemes(MainWindowHarness& h)
{
    const QStringList popup = menuItems(h.find<QMenu>("_PopupMenuProject_SMS"));
    const QStringList sub = menuItems(h.find<QMenu>("_OpenProject_SMSMenu"));
    // On a mismatch the result is a single string listing all three views, so the caller's
    // comparison fails and prints which one differs.
    if (popup != sub || popup != schemeNodes(h))
        return {"menus " + popup.join("|") + " / " + sub.join("|") + " / tree " + schemeNodes(h).join("|")};
    return popup;
}

qint64 addScheme(const QSqlDatabase& db, const QString& name)
{
    // The name is bound, not pasted into the statement, so a name with a quote such as "A'1" can
    // be seeded as it is.
    return RunQuery(db, "Insert Into SendProject_SMS(Tagname) Values (?)", {name}).lastInsertId().toLongLong();
}

qint64 addMessage(const QSqlDatabase& db, qint64 scheme)
{
    return RunQuery(db, "Insert Into SendSMS_Content(uSendProject,ContentText) Values (?,'x')", {scheme})
        .lastInsertId()
        .toLongLong();
}

} // namespace

class TestUiSchemes : public QObject {
    Q_OBJECT
private slots:
    void firstStart()
    {
        MainWindowHarness h;
        // The harness gets no seeding callback here, so the one scheme and its tick come from the
        // program's own start.
        QCOMPARE(schemes(h), QStringList{"*默认消息方案"});
        QCOMPARE(SmsConfig().ProjectName, "默认消息方案");
        QVERIFY(h.window().schemeParentNode()->isExpanded());
        MainWindowHarness::shot(&h.window(), "main-window-first-start");
    }

    void newScheme()
    {
        MainWindowHarness h;
        test::RecordingComposer composer;
        h.window().setComposer(&composer);
        CLICK_AS_PERSON(h.find<QToolButton>("_NewProject_SMS"));
        auto* box = MainWindowHarness::topLevel<QDialog>("frmInputBox");
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), "新建消息方案");
        auto* edit = test::find<QLineEdit>(box, "_Edit");
        QCOMPARE(edit->text(), "我的消息方案");
        QCOMPARE(edit->selectedText(), "我的消息方案");
        QCOMPARE(edit->maxLength(), 36);
        // Without the edition's design texts the dialog speaks English.
        QCOMPARE(test::find<QLabel>(box, "_Label")->text(), "Name:");
        QCOMPARE(test::find<QPushButton>(box, "_OK")->text(), "OK");
        QCOMPARE(test::find<QPushButton>(box, "_Cancel")->text(), "Cancel");
        MainWindowHarness::shot(box, "input-box");

        // An empty name must leave the dialog open. The refusal is the label's "Name:" followed by
        // the fixed text.
        edit->clear();
        CLICK_AS_PERSON(test::find<QPushButton>(box, "_OK"));
        QVERIFY(box->isVisible());
        QCOMPARE(h.prompter.texts(), QStringList{"Name: 不能为空."});

        // Both kinds of quote are used, so a name pasted into SQL would break the insert or come
        // back changed.
        edit->setText("Bob's \"list\"");
        CLICK_AS_PERSON(test::find<QPushButton>(box, "_OK"));
        QVERIFY(!box->isVisible());
        QCOMPARE(schemes(h), QStringList({"默认消息方案", "*Bob's \"list\""}));
        // The new scheme has no message yet, and 0 stands for "no current message".
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, 0);
        QVERIFY(composer.calls.contains("clearMessageText"));
        QVERIFY(composer.calls.contains("clearRecipientLists"));
        QVERIFY(composer.calls.contains("caption:消息_Bob's \"list\""));

        // Cancel changes nothing.
        QVERIFY(h.trigger("_NewProject_SMSItem"));
        // This is the same pointer as before: the test relies on the dialog object outliving OK
        // and being shown again.
        CLICK_AS_PERSON(test::find<QPushButton>(box, "_Cancel"));
        QCOMPARE(schemes(h), QStringList({"默认消息方案", "*Bob's \"list\""}));
        QCOMPARE(SmsConfig().ProjectName, "Bob's \"list\"");
        h.window().setComposer(nullptr);
    }

    void openByMenuAndTree()
    {
        qint64 first = 0, second = 0, firstMessage = 0;
        MainWindowHarness h([&](QSqlDatabase db) {
            first = addScheme(db, "甲");
            second = addScheme(db, "乙");
            firstMessage = addMessage(db, first);
            // The second scheme is stored as current, so the tick must follow the stored key and
            // not the row order.
            ExecSQL(db, "Insert Into _SMSConfig(uCurrentProject) Values (?)", {second});
        });
        test::RecordingComposer composer;
        h.window().setComposer(&composer);
        QCOMPARE(schemes(h), QStringList({"甲", "*乙"}));

        emit h.window().tree()->itemDoubleClicked(h.node("甲"), 0);
        QCOMPARE(schemes(h), QStringList({"*甲", "乙"}));
        QCOMPARE(SmsConfig().uCurrentProject, first);
        // Opening a scheme also selects a message of its own. 甲 has one, so its key is expected; 乙
        // has none, which gives 0 further down.
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, firstMessage);
        // The whole list is compared, so order counts too: the caption is set before the scheme is
        // shown.
        QCOMPARE(composer.calls, QStringList({"caption:甲", "showScheme"}));

        h.find<QMenu>("_PopupMenuProject_SMS")->actions().at(1)->trigger();
        QCOMPARE(schemes(h), QStringList({"甲", "*乙"}));
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, 0);

        // Message nodes open through the composer's open-message menu.
        QAction* openMessage = h.window().openMessageMenu()->addAction("消息一");
        // The action carries the message key as its data, and the node made below has the same
        // key; the counter shows that the double click reached this action.
        openMessage->setData(firstMessage);
        int opened = 0;
        connect(openMessage, &QAction::triggered, this, [&] { ++opened; });
        h.window().ShowMessageNodes({{firstMessage, "消息一", true}});
        emit h.window().tree()->itemDoubleClicked(h.node("消息一"), 0);
        QCOMPARE(opened, 1);
        h.window().setComposer(nullptr);
    }

    void renameInPlace()
    {
        MainWindowHarness h;
        QTreeWidgetItem* node = h.node("默认消息方案");
        QVERIFY(node->flags() & Qt::ItemIsEditable);
        QVERIFY(!(h.node("消息方案")->flags() & Qt::ItemIsEditable));
        // Changing the item's text emits the tree's itemChanged signal, as finishing an in-place
        // edit does, so no editor has to be opened.
        node->setText(0, "it's new");
        QCOMPARE(schemes(h), QStringList{"*it's new"});
        QSqlQuery q = RunQuery(h.db(), "Select Tagname From SendProject_SMS");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), "it's new");
    }

    void deleteButtonFollowsSelection()
    {
        MainWindowHarness h;
        auto* button = h.find<QToolButton>("_DeleteProject");
        QTreeWidget* tree = h.window().tree();
        // The row goes straight into the database, so ShowMessageNodes() is needed to give it a
        // node.
        const qint64 message = addMessage(h.db(), SmsConfig().uCurrentProject);
        h.window().ShowMessageNodes({{message, "一条消息", true}});
        const struct {
            const char* node;
            const char* hint;
            bool enabled;
        } rows[] = {{"默认消息方案", "删除消息方案", true}, {"一条消息", "删除消息", true}, {"消息方案", "删除消息方案或消息", false}};
        for (const auto& r : rows) {
            tree->setCurrentItem(h.node(QString::fromUtf8(r.node)));
            QCOMPARE(button->toolTip(), QString::fromUtf8(r.hint));
            QCOMPARE(button->isEnabled(), r.enabled);
        }

        // Deleting the message node.
        tree->setCurrentItem(h.node("一条消息"));
        // The answer has to be queued before the click, because the question is asked while the
        // click is handled.
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(button);
        QCOMPARE(h.prompter.texts(), QStringList{"是否删除所选消息?"});
        QVERIFY(!h.node("一条消息"));
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, 0);

        // The only scheme cannot go.
        h.prompter.clear();
        tree->setCurrentItem(h.node("默认消息方案"));
        CLICK_AS_PERSON(button);
        QCOMPARE(h.prompter.texts(), QStringList{"无法删除该消息方案，至少要存在个消息方案."});
        QCOMPARE(schemes(h), QStringList{"*默认消息方案"});

        // Nothing deletable selected.
        h.prompter.clear();
        tree->setCurrentItem(nullptr);
        // The menu command is used because the button is disabled when nothing deletable is
        // selected.
        QVERIFY(h.trigger("_DeleteProject_SMSItem"));
        QCOMPARE(h.prompter.texts(), QStringList{"请选择要删除的消息方案."});
    }

    void deleteOpenScheme()
    {
        qint64 a = 0, b = 0, c = 0, bMessage = 0;
        // A'1 is open and has one message, B has two and C none. Deleting A'1 must move on to B
        // and to the first of its two messages.
        MainWindowHarness h([&](QSqlDatabase db) {
            a = addScheme(db, "A'1");
            b = addScheme(db, "B");
            c = addScheme(db, "C");
            addMessage(db, a);
            bMessage = addMessage(db, b);
            addMessage(db, b);
            ExecSQL(db, "Insert Into _SMSConfig(uCurrentProject) Values (?)", {a});
        });
        test::RecordingComposer composer;
        h.window().setComposer(&composer);
        // Drops what was recorded so far, so that the later "showScheme" can come only from the
        // deletion.
        composer.calls.clear();
        h.window().tree()->setCurrentItem(h.node("A'1"));
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(h.find<QToolButton>("_DeleteProject"));
        QCOMPARE(h.prompter.texts(), QStringList{"是否要删除消息方案 \"A'1\" ?"});
        QCOMPARE(schemes(h), QStringList({"*B", "C"}));
        QCOMPARE(SmsConfig().uCurrentProject, b);
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, bMessage);
        QVERIFY(composer.calls.contains("showScheme"));
        QSqlQuery q = RunQuery(h.db(), "Select uCurrentProject,uCurrentSendSMS_Content From _SMSConfig Where IsCurrent=1");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toLongLong(), b);
        QCOMPARE(q.value(1).toLongLong(), bMessage);
        // A second row would mean that two configurations are marked as current.
        QVERIFY(!q.next());
        Q_UNUSED(c);
        h.window().setComposer(nullptr);
    }
};

QTEST_MAIN(TestUiSchemes)
#include "tst_ui_schemes.moc"

#include "UiHarness.h"

#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/SendSMS.h"
#include "ui/compose/TextEdits.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace tulvex;
using tulvex::test::MainWindowHarness;
using tulvex::test::Scalar;

namespace {

struct Fixture {
    MainWindowHarness h;
    ui::TfrmSendSMS* c;
    Fixture() : c(ui::TfrmSendSMS::createIn(h.window(), h.prompter)) { c->RunInitTimer(); }

    template <typename T>
    T* find(const char* name) const
    {
        T* w = c->findChild<T*>(QLatin1String(name));
        if (!w)
            qWarning("composer has no %s", name);
        return w;
    }
    void setText(const char* name, const QString& text)
    {
        if (auto* e = c->findChild<QLineEdit*>(QLatin1String(name)))
            e->setText(text);
        else
            find<QPlainTextEdit>(name)->setPlainText(text);
    }
    QString text(const char* name) const
    {
        if (auto* e = c->findChild<QLineEdit*>(QLatin1String(name)))
            return e->text();
        return find<QPlainTextEdit>(name)->toPlainText();
    }
    void click(const char* name) { find<QToolButton>(name)->click(); }
};

QString picturePath(const QString& dir, const char* name)
{
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString path = dir + QLatin1String(name);
    img.save(path, "PNG");
    return path;
}

} // namespace

class TestComposer : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        ui::Choosers().openWithDesktop = [](const QString&) {};
    }

    // Every kind is composed, saved through the edit button, and shown again
    // after another message was opened in between.
    void composeSaveAndReopen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("fields");   // name=value
        QTest::addColumn<QString>("column");      // a column of SendSMS_Content and its expected value
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << 0 << QStringList{"_SMSText=你好 O'Brien"} << "ContentText" << "你好 O'Brien";
        QTest::newRow("news") << 1
                              << QStringList{"_title=标题'一", "_url=http://127.0.0.1/a", "_body=正文", "_description=摘要"}
                              << "url" << "http://127.0.0.1/a";
        QTest::newRow("html") << 2
                              << QStringList{"_mpTitle=季度通报", "_mpDigest=摘要", "_mpAuthor=王五",
                                             "_mpContent_source_url=http://127.0.0.1/s", "_mpContent=姓名:张三"}
                              << "author" << "王五";
        QTest::newRow("picture") << 3 << QStringList{"_imageTitle=工资条", "_pictureText=请查收"} << "title" << "工资条";
        QTest::newRow("file") << 4 << QStringList{"_AttachmentsText=附件说明"} << "ContentText" << "附件说明";
    }
    void composeSaveAndReopen()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, fields);
        QFETCH(QString, column);
        QFETCH(QString, expected);
        Fixture f;
        f.c->setChannel(1);   // every kind can be composed on the WeCom channel
        f.c->NewSMS(kind);
        QVERIFY(f.c->editing());
        QCOMPARE(f.find<QStackedWidget>("_PageControl")->currentIndex(), kind);
        QVERIFY(f.find<QWidget>("_SendPanel")->isHidden());
        QVERIFY(!f.h.find<QAction>("_OpenSMSItem")->isVisible());
        for (const QString& kv : fields)
            f.setText(kv.section('=', 0, 0).toLatin1().constData(), kv.section('=', 1));
        if (kind == 1)
            f.find<QCheckBox>("chkdescription")->click();
        if (kind == 2)
            f.find<QComboBox>("_mpTPL")->setCurrentIndex(2);
        QString bg;
        if (kind == 3) {
            f.find<QComboBox>("cmbImageStyle")->setCurrentIndex(1);
            bg = picturePath(f.h.dir().path(), "bg.png");
            ui::Choosers().openFiles = [bg](QWidget*, const QString&, bool) { return QStringList{bg}; };
            f.find<QPushButton>("RzBitBtn3")->click();
        }
        QVERIFY(SmsConfig().IsContentModified);
        f.click("_EditSMS");   // saves; stays in editing
        QVERIFY(!SmsConfig().IsContentModified);
        QVERIFY(f.c->editing());
        const qint64 id = SmsConfig().uCurrentSendSMS_Content;
        QVERIFY(id > 0);
        QCOMPARE(Scalar(f.h.db(), "select msgtype from SendSMS_Content where Uniqid=?", {id}).toInt(), kind);
        QCOMPARE(Scalar(f.h.db(), "select " + column + " from SendSMS_Content where Uniqid=?", {id}).toString(), expected);
        if (kind == 1)
            QCOMPARE(Scalar(f.h.db(), "select isdescription from SendSMS_Content where Uniqid=?", {id}).toInt(), 1);
        if (kind == 2)
            QCOMPARE(Scalar(f.h.db(), "select isdescription from SendSMS_Content where Uniqid=?", {id}).toInt(), 2);
        if (kind == 3) {
            QCOMPARE(Scalar(f.h.db(), "select imagestyle from SendSMS_Content where Uniqid=?", {id}).toInt(), 1);
            QCOMPARE(Scalar(f.h.db(), "select picurl from SendSMS_Content where Uniqid=?", {id}).toString(), bg);
        }
        // The message appears in both menus and under the tree's messages node.
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 1);
        QCOMPARE(f.h.window().openMessageMenu()->actions().first()->data().toLongLong(), id);
        QCOMPARE(f.find<QMenu>("_PopupMenuOpen_SMS")->actions().size(), 1);
        QCOMPARE(f.h.window().messagesNode()->childCount(), 1);

        f.click("_Cancel");
        QVERIFY(!f.c->editing());
        QVERIFY(f.find<QWidget>("_SendPanel")->isVisibleTo(f.c));

        // Another message in between, then the first one again from the main menu.
        f.c->NewSMS(0);
        f.setText("_SMSText", "另一条");
        f.click("_EditSMS");
        f.click("_Cancel");
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 2);
        QVERIFY(SmsConfig().uCurrentSendSMS_Content != id);
        f.h.window().openMessageMenu()->actions().first()->trigger();
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, id);
        QCOMPARE(Scalar(f.h.db(), "select uCurrentSendSMS_Content from _SMSConfig where IsCurrent=1").toLongLong(), id);
        QCOMPARE(f.find<QStackedWidget>("_PageControl")->currentIndex(), kind);
        for (const QString& kv : fields)
            QCOMPARE(f.text(kv.section('=', 0, 0).toLatin1().constData()), kv.section('=', 1));
        if (kind == 1)
            QVERIFY(f.find<QWidget>("panel_description")->isVisibleTo(f.c));
        if (kind == 2)
            QCOMPARE(f.find<QComboBox>("_mpTPL")->currentIndex(), 2);
        if (kind == 3) {
            QCOMPARE(f.find<QComboBox>("cmbImageStyle")->currentIndex(), 1);
            QCOMPARE(f.find<QLabel>("ImageBG")->toolTip(), bg);
        }
        QVERIFY(!SmsConfig().IsContentModified);
    }

    // Cancelling a modified new message asks; No drops it and the previous message returns.
    void cancelDropsUnsavedNewMessage()
    {
        Fixture f;
        f.c->NewSMS(0);
        f.setText("_SMSText", "第一条");
        f.click("_EditSMS");
        f.click("_Cancel");
        const qint64 first = SmsConfig().uCurrentSendSMS_Content;
        f.c->NewSMS(0);
        f.setText("_SMSText", "草稿");
        f.h.prompter.script({PromptAnswer::No});
        f.click("_Cancel");
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("当前消息内容已修改，是否保存？"));
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, first);
        QCOMPARE(f.text("_SMSText"), QStringLiteral("第一条"));
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS_Content").toInt(), 1);
        // Delete after the question: the composer is left empty.
        f.h.prompter.script({PromptAnswer::Yes});
        f.click("_DeleteSMS");
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, 0);
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS_Content").toInt(), 0);
        QVERIFY(f.h.window().openMessageMenu()->actions().isEmpty());
    }

    // The personal channel lists and composes text messages only; parameter 71 follows the selector.
    void channelSelector()
    {
        Fixture f;
        f.c->setChannel(1);
        f.c->NewSMS(3);
        f.setText("_pictureText", "图");
        f.click("_EditSMS");
        f.click("_Cancel");
        QCOMPARE(GetParaValue(f.h.db(), 71), QStringLiteral("1"));
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 1);
        QVERIFY(!f.find<QCheckBox>("_chksafe")->isHidden());
        auto visibleNew = [&] {
            QStringList names;
            for (QAction* a : f.find<QMenu>("_PopupMenuNews")->actions())
                if (a->isVisible() && !a->isSeparator())
                    names << a->objectName();
            return names;
        };
        QCOMPARE(visibleNew(), (QStringList{"_Text", "_News", "_MPNews", "_NImage", "_NFile"}));
        f.c->setChannel(0);
        QCOMPARE(GetParaValue(f.h.db(), 71), QStringLiteral("0"));
        QVERIFY(f.h.window().openMessageMenu()->actions().isEmpty());
        QVERIFY(f.find<QCheckBox>("_chksafe")->isHidden());
        QCOMPARE(visibleNew(), QStringList{"_Text"});
        QVERIFY(!f.h.find<QAction>("_NImageSMS")->isVisible());
        QCOMPARE(f.find<QToolButton>("_login")->text(), QStringLiteral("登录个人微信"));
    }

    // Ticks and status moves write the database row by row and keep the counters.
    void ticksAndStatusMoves()
    {
        Fixture f;
        for (const char* n : {"张三\tzs@example.com", "李四\t", "O'Neil\t"})
            f.c->AddListItem(QString::fromUtf8(n));
        RecipientListModel* pending = f.c->pendingModel();
        QCOMPARE(pending->rowCount(), 3);
        QCOMPARE(f.find<QLabel>("_lblRecipient")->text(), QStringLiteral("共 3 位收信人"));
        const qint64 li = pending->at(1).id;
        QVERIFY(pending->setData(pending->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(Scalar(f.h.db(), "select Tag from SendSMS where Uniqid=?", {li}).toInt(), 0);
        QCOMPARE(f.c->GetCheckCount(), 2);

        // Selected pending rows become sent.
        f.c->pendingView()->selectRow(1);
        f.find<QMenu>("_PopupMenuStatus")->findChild<QAction*>("NStatusSelSent")->trigger();
        QCOMPARE(Scalar(f.h.db(), "select Status from SendSMS where Uniqid=?", {li}).toInt(), 1);
        QCOMPARE(f.c->sentModel()->rowCount(), 1);
        QCOMPARE(f.find<QLabel>("_lblRecipientFinished")->text(), QStringLiteral("共 1 位收信人"));
        QCOMPARE(f.find<QLabel>("_lblRecipient")->text(), QStringLiteral("共 2 位收信人"));

        // All sent rows back to pending, ticked, after the question.
        f.h.prompter.script({PromptAnswer::Yes});
        f.find<QMenu>("_PopupMenuStatus")->findChild<QAction*>("NStatusAllPending")->trigger();
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("是否将<已发列表>所有收信人状态设为 \"未发送\"?"));
        QCOMPARE(Scalar(f.h.db(), "select Status||'/'||Tag from SendSMS where Uniqid=?", {li}).toString(), QStringLiteral("0/1"));
        QCOMPARE(pending->rowCount(), 3);
        QCOMPARE(pending->at(2).id, li);
        QCOMPARE(f.c->GetCheckCount(), 3);

        // An empty sent list is refused with its warning.
        f.find<QMenu>("_PopupMenuStatus")->findChild<QAction*>("NStatusAllPending")->trigger();
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("<已发列表>中没有已发送的收信人."));

        // Untick all through the check box, then a reload shows the database state.
        f.find<QCheckBox>("_Select")->click();
        QCOMPARE(Scalar(f.h.db(), "select sum(Tag) from SendSMS").toInt(), 0);
        f.c->GetSendSMSList();
        QCOMPARE(f.c->GetCheckCount(), 0);
        QCOMPARE(pending->at(2).name, QStringLiteral("O'Neil"));

        // Delete the selected row with its extra content.
        const qint64 first = pending->at(0).id;
        SetExtra(f.h.db(), first, QStringLiteral("附加"));
        f.c->pendingView()->selectRow(0);
        f.h.prompter.script({PromptAnswer::Yes});
        f.find<QToolButton>("_DeleteSender")->click();
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("是否要删除<待发列表>当前选中的收信人?"));
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS_Content_Excel where uSendSMS=?", {first}).toInt(), 0);
        QCOMPARE(pending->rowCount(), 2);
    }

    // Keywords go straight into the field last entered; the clipboard is left alone.
    void keywordsInsertIntoTheField()
    {
        Fixture f;
        QApplication::clipboard()->setText(QStringLiteral("剪贴板原文"));
        f.c->setChannel(1);
        f.c->NewSMS(1);
        f.h.window().activateWindow();
        auto* body = f.find<ui::LimitedTextEdit>("_body");
        body->setPlainText(QStringLiteral("您好,:"));
        body->setFocus();
        QTRY_VERIFY(body->hasFocus());
        QTextCursor cur = body->textCursor();
        cur.setPosition(3);
        body->setTextCursor(cur);
        f.c->insertNameKeyword();
        QCOMPARE(body->toPlainText(), QStringLiteral("您好,{收信人名称}:"));
        f.c->insertExtraKeyword();
        QCOMPARE(body->toPlainText(), QStringLiteral("您好,{收信人名称}{附加消息内容}:"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("剪贴板原文"));

        // A field the news page does not offer for extra content gets nothing.
        f.c->findChild<QLineEdit*>("_url")->setFocus();
        QTRY_VERIFY(f.c->findChild<QLineEdit*>("_url")->hasFocus());
        f.c->insertExtraKeyword();
        QCOMPARE(f.text("_url"), QStringLiteral("{附加消息内容}"));
    }

    // Preview personalises for the selected row and gives back exactly the texts.
    void previewOnAndOff()
    {
        Fixture f;
        f.c->NewSMS(0);
        const QString written = QStringLiteral("您好{收信人名称}:{附加消息内容}");
        f.setText("_SMSText", written);
        f.click("_EditSMS");
        f.click("_Cancel");
        f.c->AddListItem(QStringLiteral("张三\t"));
        f.c->AddListItem(QStringLiteral("李四\t"));
        SetExtra(f.h.db(), f.c->pendingModel()->at(1).id, QStringLiteral("本月绩效A"));
        f.c->GetSendSMSList();
        f.c->pendingView()->selectRow(0);
        f.click("_Prev");
        QVERIFY(f.c->previewOn());
        QCOMPARE(f.text("_SMSText"), QStringLiteral("您好张三:"));
        QVERIFY(!f.find<QToolBar>("_ToolBar")->isVisibleTo(f.c));
        f.c->pendingView()->selectRow(1);
        QCOMPARE(f.text("_SMSText"), QStringLiteral("您好李四:本月绩效A"));
        f.click("_Prev");
        QVERIFY(!f.c->previewOn());
        QCOMPARE(f.text("_SMSText"), written);
        QVERIFY(!SmsConfig().IsContentModified);
    }

    // Send settings come from parameters 61-63, 85-88 and are written back on change.
    void sendSettings()
    {
        MainWindowHarness h([](QSqlDatabase db) {
            SetParaValue(db, 61, "5");
            SetParaValue(db, 62, "1");
            SetParaValue(db, 63, "30");
            SetParaValue(db, 86, "1");
            SetParaValue(db, 87, "");
            SetParaValue(db, 88, "900");
        });
        auto* c = ui::TfrmSendSMS::createIn(h.window(), h.prompter);
        QTRY_VERIFY(c->isVisible());
        QCOMPARE(c->findChild<QSpinBox*>("_nSleep")->value(), 5);
        QVERIFY(c->findChild<QCheckBox*>("_chkAutoReSend")->isChecked());
        QVERIFY(c->findChild<QSpinBox*>("_AutoReSend_sec")->isEnabled());
        QCOMPARE(c->findChild<QSpinBox*>("_AutoReSend_sec")->value(), 30);
        QCOMPARE(c->findChild<QSpinBox*>("_split_sec")->value(), 400);
        QCOMPARE(c->findChild<QSpinBox*>("_urlMaxLen")->value(), 900);
        c->findChild<QSpinBox*>("_split_sec")->setValue(120);
        c->findChild<QCheckBox*>("_chkAutoReSend")->setChecked(false);
        QCOMPARE(GetParaValue(h.db(), 87), QStringLiteral("120"));
        QCOMPARE(GetParaValue(h.db(), 62), QStringLiteral("0"));
        // Ctrl+Alt+I shows the debug pane.
        QVERIFY(!c->findChild<QWidget*>("_PanelDebug")->isVisibleTo(c));
        c->toggleDebug();
        QVERIFY(c->findChild<QWidget*>("_PanelDebug")->isVisibleTo(c));
        QCOMPARE(c->findChild<QPlainTextEdit*>("_errDebug")->toPlainText(), QStringLiteral("[调试窗口]:"));
    }

    // Pictures of each page for review.
    void screenshots()
    {
        Fixture f;
        f.h.window().resize(1280, 800);
        f.c->setChannel(1);
        f.c->AddListItem(QStringLiteral("张三\tzs@example.com"));
        f.c->AddListItem(QStringLiteral("李四\t"));
        const char* names[] = {"text", "news", "html", "picture", "file"};
        for (int kind = 0; kind < 5; ++kind) {
            f.c->NewSMS(kind);
            QTest::qWait(20);   // let the layouts settle before the picture
            MainWindowHarness::shot(&f.h.window(), QStringLiteral("composer-%1-editing").arg(names[kind]));
            f.click("_EditSMS");
            f.click("_Cancel");
            QTest::qWait(20);
            MainWindowHarness::shot(&f.h.window(), QStringLiteral("composer-%1-showing").arg(names[kind]));
        }
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 5);
    }
};

QTEST_MAIN(TestComposer)
#include "tst_ui_composer.moc"

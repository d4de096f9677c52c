/*
 * Drives the message composer inside a real main window: the five message kinds, the channels,
 * recipient lists, preview, export and file checks. Fixture joins a MainWindowHarness to a
 * composer and looks widgets up by object name. Most tests act through buttons and menus, then
 * compare the widgets, the shared SmsConfig() state and the database rows read with Scalar().
 * Questions are answered by the harness's prompter, whose answers must be queued before the action
 * that asks. File and text pickers are callbacks in the global ui::Choosers(), which a test
 * replaces before it triggers them.
 */
#include "UiHarness.h"

#include "codecs/Gbk.h"
#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "store/NamedParameters.h"
#include "store/Parameters.h"
#include "store/Sql.h"
#include "ui/compose/Choosers.h"
#include "ui/compose/PictureView.h"
#include "ui/compose/SendSMS.h"
#include "ui/compose/ShowContentSMS.h"
#include "ui/compose/TextEdits.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QPointer>
#include <QtTest>

using namespace tulvex;
using tulvex::test::MainWindowHarness;
using tulvex::test::Scalar;

namespace {

// A main window with a composer in it. The order of the members matters: h is constructed first
// because the initialiser of c uses h.window() and h.prompter. c is a plain pointer that this
// struct does not delete.
struct Fixture {
    MainWindowHarness h;
    ui::TfrmSendSMS* c;
    // RunInitTimer() is called by hand so that a test can go on at once. sendSettings() and
    // storedSendFlags() create the composer without this call and wait for it to become visible
    // instead.
    Fixture() : c(ui::TfrmSendSMS::createIn(h.window(), h.prompter)) { c->RunInitTimer(); }

    // The default argument is evaluated where find() is called, so the location handed to
    // test::find is the test's own line and not this helper's.
    template <typename T>
    T* find(const char* name, std::source_location where = std::source_location::current()) const
    {
        return test::find<T>(c, QLatin1String(name), where);
    }
    // A field may be a one-line or a multi-line editor, so tests can name it without knowing
    // which. The line edit is tried first with findChild, which quietly returns null, and then
    // find() looks for a QPlainTextEdit.
    void setText(const char* name, const QString& text)
    {
        if (auto* e = c->findChild<QLineEdit*>(QLatin1String(name)))
            e->setText(text);
        else
            find<QPlainTextEdit>(name)->setPlainText(text);
    }
    // Looks the field up in the same order as setText(), so a value written by one is read back
    // from the same widget by the other.
    QString text(const char* name) const
    {
        if (auto* e = c->findChild<QLineEdit*>(QLatin1String(name)))
            return e->text();
        return find<QPlainTextEdit>(name)->toPlainText();
    }
};

QString picturePath(const QString& dir, const char* name)
{
    // The size is relied on later: previewPicturesAndFiles() expects a result of exactly 40 by 30
    // pixels. The data is PNG whatever name is given.
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString path = dir + QString::fromUtf8(name);
    img.save(path, "PNG");
    return path;
}

// A PNG padded after its end to exactly `bytes` bytes (readers stop at the end chunk).
QString paddedPicture(const QString& dir, const char* name, qint64 bytes)
{
    const QString path = picturePath(dir, name);
    QFile f(path);
    // In append mode size() still reports the PNG's own length, so the zeros fill just the
    // difference. With a target of 2048 the file is 2048 bytes long, which the preview list shows
    // as "2.00KB".
    f.open(QIODevice::Append);
    f.write(QByteArray(bytes - f.size(), '\0'));
    return path;
}

QString textFile(const QString& dir, const char* name, const QByteArray& content)
{
    const QString path = dir + QString::fromUtf8(name);
    // The content is written as it is, whatever the extension says, which is how a ".png" that
    // holds plain text is made. Going out of scope closes the file, so the caller can read it at
    // once.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

QStringList names(const RecipientListModel* m)
{
    // The rows are taken in the model's order, so comparing the result checks the sorting and
    // moving of recipients as well as their names.
    QStringList out;
    for (const Recipient& r : m->rows())
        out << r.name;
    return out;
}

QStringList extras(const RecipientListModel* m)
{
    // Same row order as names(), so the two lists can be matched by position to see that extra
    // content travels with its recipient.
    QStringList out;
    for (const Recipient& r : m->rows())
        out << r.extra;
    return out;
}

QAction* listAction(ui::TfrmSendSMS* c, const QString& name)
{
    // Goes through every menu below the composer and returns the first action with that object
    // name.
    for (QMenu* menu : c->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->objectName() == name)
                return a;
    // The callers use the result without testing it, so this line in the log tells which command
    // name was wrong.
    qWarning("no list command %s", qPrintable(name));
    return nullptr;
}

// Two pending recipients and one sent, each with its own extra content.
void twoPendingOneSent(Fixture& f)
{
    // The text before the tab is the name and the part after it is a further field, left empty
    // here. All three start in the pending list.
    for (const char* n : {"张三\t", "李四\t", "王五\t"})
        f.c->AddListItem(QString::fromUtf8(n));
    const RecipientListModel* p = f.c->pendingModel();
    // Gives "附加-张三", "附加-李四" and "附加-王五", so a test can tell whose content it is looking at.
    for (int i = 0; i < 3; ++i)
        SetExtra(f.h.db(), p->at(i).id, QStringLiteral("附加-") + p->at(i).name);
    // The key is read while the row is still in the pending model; after the reload below, row 2
    // no longer exists there.
    SetStatus(f.h.db(), {p->at(2).id}, StatusSent);
    // The extras and the status were written to the database, and this reload brings the two
    // models in line: 张三 and 李四 pending, 王五 sent.
    f.c->GetSendSMSList();
}
// Saves a text message through the composer's buttons; returns its key.
qint64 saveTextMessage(Fixture& f, const QString& text)
{
    // Kind 0 is the text message. While editing, _EditSMS saves and stays in editing; _Cancel then
    // leaves it without a question because nothing is modified any more.
    f.c->NewSMS(0);
    f.setText("_SMSText", text);
    // ClickAsPerson is called directly because its result is needed: a failed click ends the
    // helper with 0, which callers can check since a saved message has a key above 0. The second
    // click is skipped when the first one fails.
    if (!test::ClickAsPerson(f.find<QToolButton>("_EditSMS"), __FILE__, __LINE__)
        || !test::ClickAsPerson(f.find<QToolButton>("_Cancel"), __FILE__, __LINE__))
        return 0;
    return SmsConfig().uCurrentSendSMS_Content;
}

// The message node of the main window's tree and the "打开消息" caption of a message.
QTreeWidgetItem* messageNode(Fixture& f, qint64 id)
{
    // Nodes are matched by the key in their data and not by caption, since captions need not
    // differ. A missing parent or an unknown key gives null.
    QTreeWidgetItem* parent = f.h.window().messagesNode();
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (ui::TfrmMain::nodeData(parent->child(i)).NM == id)
            return parent->child(i);
    return nullptr;
}
QString messageCaption(Fixture& f, qint64 id)
{
    // An unknown key gives an empty caption, which no menu entry of these tests has.
    for (QAction* a : f.h.window().openMessageMenu()->actions())
        if (a->data().toLongLong() == id)
            return a->text();
    return {};
}

} // namespace

// The private slots are the tests. Qt Test runs a slot once for each row that the slot of the same
// name with "_data" adds, and each run builds its own window and composer, so rows do not depend
// on one another.
class TestComposer : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test row. It keeps a "Yes" to opening a folder from launching anything on
    // the desktop, and it replaces a callback left by an earlier test, whose captured locals are
    // gone by then.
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
        // The apostrophe is there to show that the text reaches the database through a bound
        // value.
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
        // Needed before NewSMS(): channelSelector() shows that the personal channel offers text
        // messages alone.
        f.c->setChannel(SendChannel::WeCom); // every kind can be composed on the WeCom channel
        f.c->NewSMS(kind);
        QVERIFY(f.c->editing());
        // The kind is also the page index, 0 to 4, and this is checked again after the message is
        // reopened.
        QCOMPARE(f.find<QStackedWidget>("_PageControl")->currentIndex(), kind);
        // Sending and opening another message are out of reach while a message is being edited;
        // the send panel must come back after _Cancel.
        QVERIFY(f.find<QWidget>("_SendPanel")->isHidden());
        QVERIFY(!f.h.find<QAction>("_OpenSMSItem")->isVisible());
        // Splits at the first "=" alone: section('=', 0, 0) is the field name and section('=', 1)
        // is everything after it, so a value may contain further "=" signs.
        for (const QString& kv : fields)
            f.setText(kv.section('=', 0, 0).toLatin1().constData(), kv.section('=', 1));
        if (kind == 1)
            CLICK_AS_PERSON(f.find<QCheckBox>("chkdescription"));
        if (kind == 2)
            f.find<QComboBox>("_mpTPL")->setCurrentIndex(2);
        QString bg;
        if (kind == 3) {
            f.find<QComboBox>("cmbImageStyle")->setCurrentIndex(1);
            bg = picturePath(f.h.dir().path(), "bg.png");
            // bg is captured by value, so the callback stays usable after this block ends.
            ui::Choosers().openFiles = [bg](QWidget*, const QString&, bool) { return QStringList{bg}; };
            CLICK_AS_PERSON(f.find<QPushButton>("RzBitBtn3"));
        }
        // The edits above must have raised the flag; otherwise the later check that saving clears
        // it would prove nothing.
        QVERIFY(SmsConfig().IsContentModified);
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));   // saves; stays in editing
        QVERIFY(!SmsConfig().IsContentModified);
        QVERIFY(f.c->editing());
        const qint64 id = SmsConfig().uCurrentSendSMS_Content;
        QVERIFY(id > 0);
        QCOMPARE(Scalar(f.h.db(), "select msgtype from SendSMS_Content where Uniqid=?", {id}).toInt(), kind);
        // A column name cannot be bound as a parameter, so it is joined into the statement; it
        // comes from the rows of the data function.
        QCOMPARE(Scalar(f.h.db(), "select " + column + " from SendSMS_Content where Uniqid=?", {id}).toString(), expected);
        if (kind == 1)
            QCOMPARE(Scalar(f.h.db(), "select isdescription from SendSMS_Content where Uniqid=?", {id}).toInt(), 1);
        // The column isdescription has two uses: for news it holds the state of the description
        // check box, for the HTML kind the index chosen in _mpTPL, here 2.
        if (kind == 2)
            QCOMPARE(Scalar(f.h.db(), "select isdescription from SendSMS_Content where Uniqid=?", {id}).toInt(), 2);
        if (kind == 3) {
            QCOMPARE(Scalar(f.h.db(), "select imagestyle from SendSMS_Content where Uniqid=?", {id}).toInt(), 1);
            // The stored value is the path of the chosen file, which is also what the label's tool
            // tip shows after reopening.
            QCOMPARE(Scalar(f.h.db(), "select picurl from SendSMS_Content where Uniqid=?", {id}).toString(), bg);
        }
        // The message appears in both menus and under the tree's messages node.
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 1);
        QCOMPARE(f.h.window().openMessageMenu()->actions().first()->data().toLongLong(), id);
        QCOMPARE(f.find<QMenu>("_PopupMenuOpen_SMS")->actions().size(), 1);
        QCOMPARE(f.h.window().messagesNode()->childCount(), 1);

        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        QVERIFY(!f.c->editing());
        // isVisibleTo() asks whether the panel would show if the composer did, so the answer does
        // not depend on the window itself being on screen.
        QVERIFY(f.find<QWidget>("_SendPanel")->isVisibleTo(f.c));

        // Another message in between, then the first one again from the main menu.
        f.c->NewSMS(0);
        // This overwrites what the composer was holding, so the fields compared below must have
        // been loaded again from the database and cannot be leftovers.
        f.setText("_SMSText", "另一条");
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 2);
        QVERIFY(SmsConfig().uCurrentSendSMS_Content != id);
        f.h.window().openMessageMenu()->actions().first()->trigger();
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, id);
        // The opened message must be remembered in the stored configuration too, not just in
        // SmsConfig().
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
        // Filling the fields by program raises change signals as well; loading a message must not
        // leave it marked as modified.
        QVERIFY(!SmsConfig().IsContentModified);
    }

    // Cancelling a modified new message asks; No drops it and the previous message returns.
    void cancelDropsUnsavedNewMessage()
    {
        Fixture f;
        f.c->NewSMS(0);
        f.setText("_SMSText", "第一条");
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        const qint64 first = SmsConfig().uCurrentSendSMS_Content;
        f.c->NewSMS(0);
        f.setText("_SMSText", "草稿");
        // Queued before the click, since _Cancel asks about the modified draft while the click is
        // being handled.
        f.h.prompter.script({PromptAnswer::No});
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("当前消息内容已修改，是否保存？"));
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, first);
        QCOMPARE(f.text("_SMSText"), QStringLiteral("第一条"));
        // Still one row: the draft was held in the widgets and had not been written, so dropping
        // it needs no delete.
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS_Content").toInt(), 1);
        // Delete after the question: the composer is left empty.
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(f.find<QToolButton>("_DeleteSMS"));
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, 0);
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS_Content").toInt(), 0);
        QVERIFY(f.h.window().openMessageMenu()->actions().isEmpty());
    }

    // The personal channel lists and composes text messages only; parameter 71 follows the selector.
    void channelSelector()
    {
        Fixture f;
        // The WeCom directory's entries belong to the WeCom channel; the design
        // state is the personal channel's, so they start hidden.
        auto directoryShown = [&] {
            // The three entries are read separately so that a disagreement is logged. The result
            // is true only when all three show.
            const bool menu = f.h.find<QAction>("NWXContactsLocal")->isVisible();
            const bool separator = f.h.find<QAction>("N40")->isVisible();
            const bool button = test::WhyNotShown(f.h.find<QToolButton>("TBWXContactsLocal")).isEmpty();
            if (menu != separator || menu != button)
                qWarning("the directory's menu item, separator and button disagree");
            return menu && separator && button;
        };
        // Not the negation of directoryShown(): all three must be hidden. With one entry out of
        // step both lambdas return false, so a half-switched state cannot pass either check.
        auto directoryHidden = [&] {
            return !f.h.find<QAction>("NWXContactsLocal")->isVisible() && !f.h.find<QAction>("N40")->isVisible()
                   && !test::WhyNotShown(f.h.find<QToolButton>("TBWXContactsLocal")).isEmpty();
        };
        QVERIFY(directoryHidden());
        f.c->setChannel(SendChannel::WeCom);
        QVERIFY(directoryShown());
        // Saves a picture message so that the later switch has something to hide: the personal
        // channel must then show an empty message menu although the row still exists.
        f.c->NewSMS(3);
        f.setText("_pictureText", "图");
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        QCOMPARE(GetParaValue(f.h.db(), 71), QStringLiteral("1"));
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 1);
        QVERIFY(!f.find<QCheckBox>("_chksafe")->isHidden());
        // "合并发送" belongs to the WeCom channels too, and is stored as the operator ticks it
        CLICK_AS_PERSON(f.find<QToolButton>("btnADV"));   // "高级选项" opens the panel
        MainWindowHarness::shot(&f.h.window(), QStringLiteral("composer-advanced-options"));
        // The box can be clicked because the panel was opened first. The tick must reach parameter
        // 89 at once, with no separate save.
        CLICK_AS_PERSON(f.find<QCheckBox>("_chkBatch"));
        QCOMPARE(GetParaValue(f.h.db(), 89), QStringLiteral("1"));
        CLICK_AS_PERSON(f.find<QToolButton>("btnADV"));
        // Lists the offered kinds by object name. Separators are left out because they can be
        // visible without standing for a kind.
        auto visibleNew = [&] {
            QStringList names;
            for (QAction* a : f.find<QMenu>("_PopupMenuNews")->actions())
                if (a->isVisible() && !a->isSeparator())
                    names << a->objectName();
            return names;
        };
        QCOMPARE(visibleNew(), (QStringList{"_Text", "_News", "_MPNews", "_NImage", "_NFile"}));
        f.c->setChannel(SendChannel::Personal);
        QCOMPARE(GetParaValue(f.h.db(), 71), QStringLiteral("0"));
        QVERIFY(f.h.window().openMessageMenu()->actions().isEmpty());
        QVERIFY(f.find<QCheckBox>("_chksafe")->isHidden());
        QVERIFY(f.find<QCheckBox>("_chkBatch")->isHidden());
        QCOMPARE(visibleNew(), QStringList{"_Text"});
        QVERIFY(!f.h.find<QAction>("_NImageSMS")->isVisible());
        QCOMPARE(f.find<QToolButton>("_login")->text(), QStringLiteral("登录个人微信"));
        QVERIFY(directoryHidden());
        // The server channel is checked too, so that the directory is tied to WeCom and not merely
        // to "anything but personal".
        f.c->setChannel(SendChannel::Server);
        QVERIFY(directoryHidden());
    }

    // `_login` is clicked where it is drawn, at the size the program opens with
    // and at the smallest size of the window, and opens what its channel needs:
    // the personal login page, the WeCom settings window, the server sign-in.
    void loginButton_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("smallest");
        QTest::addColumn<QString>("caption");
        // Three channels at two window sizes make six rows. The integer is cast to SendChannel
        // later: 0 personal, 1 WeCom, 2 server.
        for (bool smallest : {false, true}) {
            const char* size = smallest ? "smallest" : "default size";
            QTest::addRow("personal, %s", size) << 0 << smallest << "登录个人微信";
            QTest::addRow("WeCom, %s", size) << 1 << smallest << "企业微信配置";
            QTest::addRow("server, %s", size) << 2 << smallest << "连接到服务器...";
        }
    }
    void loginButton()
    {
        QFETCH(int, channel);
        QFETCH(bool, smallest);
        QFETCH(QString, caption);
        Fixture f;
        // Two counters and the settings dialog together show that a click opens what its own
        // channel needs and neither of the other two.
        int personal = 0, server = 0;
        f.c->onPersonalLogin = [&] { ++personal; };
        f.c->onServerSignIn = [&] { ++server; };
        f.c->setChannel(static_cast<SendChannel>(channel));
        // A window is not made smaller than its minimum size, so asking for 1 by 1 gives the
        // smallest size without naming it.
        if (smallest)
            f.h.window().resize(1, 1);
        // Lets pending layout work finish, because the click below goes to where the button is
        // drawn.
        QTest::qWait(20);
        auto* login = f.find<QToolButton>("_login");
        QCOMPARE(login->text(), caption);
        CLICK_AS_PERSON(login);
        auto* settings = MainWindowHarness::topLevel<QDialog>("frmWXConfig");
        // The dialog must exist for channel 1 and must not exist for 0 and 2, so an unwanted extra
        // window fails the test as well.
        QCOMPARE(settings != nullptr, channel == 1);
        QCOMPARE(personal, channel == 0 ? 1 : 0);
        QCOMPARE(server, channel == 2 ? 1 : 0);
        if (channel == 0)
            QVERIFY(f.find<QWidget>("TabSheet4")->isVisible());
        if (settings) {
            QCOMPARE(settings->windowTitle(), QStringLiteral("企业微信配置(本地)"));
            MainWindowHarness::shot(settings, "wecom-settings-from-login");
            settings->reject();
        }
    }

    // The personal channel's login part sits in the login page under its
    // "返回" bar: `_login` brings it up, the operator types into it, "返回"
    // goes back to the send page; a second part replaces the first.
    void loginPartOnTheLoginPage()
    {
        Fixture f;
        // Made without a parent. setLoginPart() places it below _LoginArea, and the end of the
        // test shows that the composer disposes of it when a second part arrives.
        auto* part = new QWidget;
        auto* account = new QLineEdit(part);
        account->setObjectName(QStringLiteral("probeAccount"));
        new QVBoxLayout(part);
        part->layout()->addWidget(account);
        f.c->setLoginPart(part);
        QCOMPARE(f.c->loginPart(), part);
        QVERIFY(f.find<QWidget>("_LoginArea")->isAncestorOf(part));
        QVERIFY(!part->isVisible());

        f.c->setChannel(SendChannel::Personal);
        CLICK_AS_PERSON(f.find<QToolButton>("_login"));
        QVERIFY(f.find<QWidget>("TabSheet4")->isVisible());
        // Typing as a person does shows more than setText() would: the field must be visible and
        // able to take the keyboard inside the login page.
        TYPE_AS_PERSON(account, "wx-account");
        QCOMPARE(account->text(), QStringLiteral("wx-account"));
        MainWindowHarness::shot(&f.h.window(), "composer-login-part");
        CLICK_AS_PERSON(f.find<QToolButton>("RzToolButton21"));
        QVERIFY(f.find<QWidget>("TabSheet3")->isVisible());
        QVERIFY(!part->isVisible());

        // A QPointer becomes null when its object is deleted, which makes the deletion visible.
        // part itself must not be used after the replacement.
        QPointer<QWidget> first = part;
        auto* second = new QWidget;
        f.c->setLoginPart(second);
        QCOMPARE(f.c->loginPart(), second);
        // Waits instead of checking once, since the old part may be deleted later from the event
        // loop.
        QTRY_VERIFY(first.isNull());
        QVERIFY(f.find<QWidget>("_LoginArea")->isAncestorOf(second));
    }

    // "添加收信人" waits for the address book that chooses recipients: its
    // button, the search box's button and the list menu's item are disabled
    // until a chooser is there, and then each of them opens it.
    void addRecipientWaitsForItsChooser()
    {
        Fixture f;
        // The reason must be the disabled state. A button that is hidden or covered would be
        // unreachable too, but with a different ending, and would fail here.
        for (const char* name : {"_AddUser", "_SearchButton"})
            QVERIFY2(test::WhyNotReachable(f.find<QToolButton>(name)).endsWith(QStringLiteral("is disabled")), name);
        QVERIFY(!listAction(f.c, "NAddUser")->isEnabled());
        int opened = 0;
        f.c->setRecipientChooser([&] { ++opened; });
        CLICK_AS_PERSON(f.find<QToolButton>("_AddUser"));
        CLICK_AS_PERSON(f.find<QToolButton>("_SearchButton"));
        QVERIFY(listAction(f.c, "NAddUser")->isEnabled());
        listAction(f.c, "NAddUser")->trigger();
        // Three openings: the two buttons and the menu item, each once.
        QCOMPARE(opened, 3);
    }

    // The character limit refuses what the operator types, pastes or presses
    // Enter for beyond it; nothing already in the field is cut off.
    void limitRefusesInput_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("preset");     // set by the program
        QTest::addColumn<QString>("keys");       // end / start / all: where the caret goes first
        QTest::addColumn<QString>("input");      // typed; "paste:" + text pastes it; "enter" presses Enter
        QTest::addColumn<QString>("expected");
        // 790 letters and 10 digits make exactly 800 characters, the limit of these fields. The
        // digits mark the end: if typing "AB" at the start pushed the tail out, "89" would be
        // missing.
        const QString full = QString(790, QLatin1Char('x')) + QStringLiteral("0123456789");
        // One character short of the limit, so of "ab" the "a" fits and the "b" is refused.
        const QString nearly = QString(799, QLatin1Char('x'));
        QTest::newRow("typing at the end takes what fits") << 0 << "_SMSText" << nearly << "end" << "ab" << nearly + "a";
        QTest::newRow("typing at the start of a full text") << 0 << "_SMSText" << full << "start" << "AB" << full;
        QTest::newRow("Enter in a full text") << 0 << "_SMSText" << full << "start" << "enter" << full;
        // 797 characters leave room for 3, so pasting "12345" keeps "123" and drops "45".
        QTest::newRow("paste takes what fits") << 0 << "_SMSText" << QString(797, QLatin1Char('x')) << "end"
                                               << "paste:12345" << QString(797, QLatin1Char('x')) + "123";
        // Replacing the selection frees its 800 characters first, so the typed "z" must be
        // accepted.
        QTest::newRow("typing over a selection") << 0 << "_SMSText" << full << "all" << "z" << "z";
        QTest::newRow("news body") << 1 << "_body" << full << "start" << "AB" << full;
        QTest::newRow("picture text") << 3 << "_pictureText" << full << "start" << "AB" << full;
        QTest::newRow("file text") << 4 << "_AttachmentsText" << full << "start" << "paste:AB" << full;
        QTest::newRow("HTML body holds 8000") << 2 << "_mpContent" << QString(7999, QLatin1Char('x')) << "end" << "ab"
                                              << QString(7999, QLatin1Char('x')) + "a";
    }
    void limitRefusesInput()
    {
        QFETCH(int, kind);
        QFETCH(QString, field);
        QFETCH(QString, preset);
        QFETCH(QString, keys);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        Fixture f;
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(kind);
        auto* edit = f.find<ui::LimitedTextEdit>(field.toLatin1().constData());
        // Setting the text by program is not what the limit is about: a full preset goes in
        // unchanged, and only the input that follows is measured.
        edit->setPlainText(preset);
        // The click gives the editor the focus and puts the caret somewhere in the text, so the
        // key press below is needed to bring it to a known place.
        CLICK_AS_PERSON(edit);
        if (keys == "all")
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        else
            QTest::keyClick(edit, keys == "start" ? Qt::Key_Home : Qt::Key_End, Qt::ControlModifier);
        if (input == "enter") {
            QTest::keyClick(edit, Qt::Key_Return);
        } else if (input.startsWith("paste:")) {
            // mid(6) removes the 6 characters of "paste:". The paste goes through Ctrl+V so that
            // the editor handles it as it would for an operator.
            QApplication::clipboard()->setText(input.mid(6));
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        } else {
            QTest::keyClicks(edit, input);
        }
        // The lengths are compared first, so a failure prints two numbers before the long texts
        // come into play.
        QCOMPARE(edit->toPlainText().size(), expected.size());
        QCOMPARE(edit->toPlainText(), expected);
    }

    // Texts longer than the limit that were stored (a wizard writes long
    // extra content) are shown and saved again whole.
    void longStoredTextsStayWhole_data()
    {
        QTest::addColumn<bool>("extra");   // the extra-content editor, else the message text
        QTest::newRow("message text") << false;
        QTest::newRow("extra content") << true;
    }
    void longStoredTextsStayWhole()
    {
        QFETCH(bool, extra);
        Fixture f;
        // 1001 characters, beyond the 800 that can be typed, with a different last character so
        // that a text cut at the end is noticed.
        const QString longText = QString(1000, QLatin1Char('y')) + QStringLiteral("尾");
        if (extra) {
            f.c->AddListItem(QStringLiteral("张三\t"));
            const qint64 id = f.c->pendingModel()->at(0).id;
            // Written past the editor, straight to the store, and then reloaded, which puts a text
            // longer than the typing limit into the row.
            SetExtra(f.h.db(), id, longText);
            f.c->GetSendSMSList();
            f.c->pendingView()->selectRow(0);
            CLICK_AS_PERSON(f.find<QToolButton>("_BShowConent"));
            auto* v = MainWindowHarness::topLevel<ui::TfrmShowContentSMS>("TfrmShowContentSMS");
            // The editor window may be a top-level window without being found by the first search,
            // so the composer's children are searched as well.
            if (!v)
                v = f.c->findChild<ui::TfrmShowContentSMS*>("TfrmShowContentSMS");
            QVERIFY(v && v->isVisible());
            QCOMPARE(v->text(), longText);
            f.h.prompter.script({PromptAnswer::Yes});
            CLICK_AS_PERSON(test::find<QToolButton>(v, "_SaveAndClose"));
            // Closing may finish after the click returns, so the test waits for it before reading
            // the database.
            QTRY_VERIFY(!v->isVisible());
            QCOMPARE(Scalar(f.h.db(), "select ExcelText from SendSMS_Content_Excel where uSendSMS=?", {id}).toString(),
                     longText);
        } else {
            f.c->NewSMS(0);
            f.setText("_SMSText", longText);
            CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
            CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
            // The text was set by program, saved and shown. The two clicks on _EditSMS below then
            // open and save it untouched, so both the loading and the saving path must keep all
            // 1001 characters.
            const qint64 id = SmsConfig().uCurrentSendSMS_Content;
            QCOMPARE(f.text("_SMSText"), longText);
            CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));   // edit
            CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));   // and save unchanged
            QCOMPARE(Scalar(f.h.db(), "select ContentText from SendSMS_Content where Uniqid=?", {id}).toString(),
                     longText);
        }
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
        // Sets the tick through the model as the view's check box would. The model must write the
        // Tag column itself, since nothing here calls for a save.
        QVERIFY(pending->setData(pending->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(Scalar(f.h.db(), "select Tag from SendSMS where Uniqid=?", {li}).toInt(), 0);
        QCOMPARE(f.c->GetCheckCount(), 2);

        // Selected pending rows become sent.
        f.c->pendingView()->selectRow(1);
        // The command follows the selection and not the ticks: row 1 was unticked just above and
        // still moves to the sent list.
        test::find<QAction>(f.find<QMenu>("_PopupMenuStatus"), "NStatusSelSent")->trigger();
        QCOMPARE(Scalar(f.h.db(), "select Status from SendSMS where Uniqid=?", {li}).toInt(), 1);
        QCOMPARE(f.c->sentModel()->rowCount(), 1);
        QCOMPARE(f.find<QLabel>("_lblRecipientFinished")->text(), QStringLiteral("共 1 位收信人"));
        QCOMPARE(f.find<QLabel>("_lblRecipient")->text(), QStringLiteral("共 2 位收信人"));

        // All sent rows back to pending, ticked, after the question.
        f.h.prompter.script({PromptAnswer::Yes});
        test::find<QAction>(f.find<QMenu>("_PopupMenuStatus"), "NStatusAllPending")->trigger();
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("是否将<已发列表>所有收信人状态设为 \"未发送\"?"));
        // Joins both columns so that one comparison covers them: "0/1" means pending again and
        // ticked again, although the recipient was unticked before the move.
        QCOMPARE(Scalar(f.h.db(), "select Status||'/'||Tag from SendSMS where Uniqid=?", {li}).toString(), QStringLiteral("0/1"));
        QCOMPARE(pending->rowCount(), 3);
        // A recipient that comes back is added at the end: 李四 was in row 1 and is now in row 2.
        QCOMPARE(pending->at(2).id, li);
        QCOMPARE(f.c->GetCheckCount(), 3);

        // An empty sent list is refused with its warning.
        test::find<QAction>(f.find<QMenu>("_PopupMenuStatus"), "NStatusAllPending")->trigger();
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("<已发列表>中没有已发送的收信人."));

        // Untick all through the check box, then a reload shows the database state.
        CLICK_AS_PERSON(f.find<QCheckBox>("_Select"));
        // A sum of 0 shows that the box cleared the tick in every row of the table, not just on
        // screen.
        QCOMPARE(Scalar(f.h.db(), "select sum(Tag) from SendSMS").toInt(), 0);
        f.c->GetSendSMSList();
        QCOMPARE(f.c->GetCheckCount(), 0);
        // Before the reload row 2 held 李四; now it is O'Neil, because the reload returns the order
        // of the database.
        QCOMPARE(pending->at(2).name, QStringLiteral("O'Neil"));

        // Delete the selected row with its extra content.
        const qint64 first = pending->at(0).id;
        // The recipient is given extra content first, so that the count of 0 after the deletion
        // means the content went with its owner.
        SetExtra(f.h.db(), first, QStringLiteral("附加"));
        f.c->pendingView()->selectRow(0);
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(f.find<QToolButton>("_DeleteSender"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("是否要删除<待发列表>当前选中的收信人?"));
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS_Content_Excel where uSendSMS=?", {first}).toInt(), 0);
        QCOMPARE(pending->rowCount(), 2);
    }

    // Keywords go straight into the field last entered; the clipboard is left alone.
    void keywordsInsertIntoTheField()
    {
        Fixture f;
        // A known clipboard text is the witness: if keywords were inserted by copy and paste, it
        // would be different at the end.
        QApplication::clipboard()->setText(QStringLiteral("剪贴板原文"));
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(1);
        f.h.window().activateWindow();
        auto* body = f.find<ui::LimitedTextEdit>("_body");
        body->setPlainText(QStringLiteral("您好,:"));
        body->setFocus();
        // The focus arrives through the event loop and decides which field receives the keyword,
        // so the test must not go on before it is there.
        QTRY_VERIFY(body->hasFocus());
        QTextCursor cur = body->textCursor();
        // Position 3 in "您好,:" lies between the comma and the colon, so the result shows that the
        // keyword goes in at the caret and is not added at the end.
        cur.setPosition(3);
        body->setTextCursor(cur);
        f.c->insertNameKeyword();
        QCOMPARE(body->toPlainText(), QStringLiteral("您好,{收信人名称}:"));
        // The caret must have moved behind the first keyword, or the second one would come out in
        // front of it.
        f.c->insertExtraKeyword();
        QCOMPARE(body->toPlainText(), QStringLiteral("您好,{收信人名称}{附加消息内容}:"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("剪贴板原文"));

        // A field the news page does not offer for extra content gets nothing.
        test::find<QLineEdit>(f.c, "_url")->setFocus();
        QTRY_VERIFY(test::find<QLineEdit>(f.c, "_url")->hasFocus());
        f.c->insertExtraKeyword();
        QCOMPARE(f.text("_url"), QStringLiteral("{附加消息内容}"));
    }

    // Preview personalises for the selected row and gives back exactly the texts.
    void previewOnAndOff()
    {
        Fixture f;
        f.c->NewSMS(0);
        // Keeps the text with both placeholders, since the composer has to give back exactly this
        // when the preview ends.
        const QString written = QStringLiteral("您好{收信人名称}:{附加消息内容}");
        f.setText("_SMSText", written);
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        f.c->AddListItem(QStringLiteral("张三\t"));
        f.c->AddListItem(QStringLiteral("李四\t"));
        // 李四 alone gets extra content, so the two rows cover a filled and an empty placeholder.
        SetExtra(f.h.db(), f.c->pendingModel()->at(1).id, QStringLiteral("本月绩效A"));
        f.c->GetSendSMSList();
        f.c->pendingView()->selectRow(0);
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
        QVERIFY(f.c->previewOn());
        // 张三 has no extra content, so the second placeholder turns into nothing and the text ends
        // at the colon.
        QCOMPARE(f.text("_SMSText"), QStringLiteral("您好张三:"));
        QVERIFY(!f.find<QToolBar>("_ToolBar")->isVisibleTo(f.c));
        // The preview stays on and must follow the selection without another click on _Prev.
        f.c->pendingView()->selectRow(1);
        QCOMPARE(f.text("_SMSText"), QStringLiteral("您好李四:本月绩效A"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
        QVERIFY(!f.c->previewOn());
        QCOMPARE(f.text("_SMSText"), written);
        // The preview swaps the text in the field several times, and none of these changes may
        // count as an edit by the operator.
        QVERIFY(!SmsConfig().IsContentModified);
    }

    // With preview on, the main window's message commands first end it: the
    // held texts go back to the previewed message, and the message opened,
    // created or edited next never gets them (nor a recipient's version).
    void previewEndsBeforeMessageCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shown");   // the text field after the command: a / b / empty
        QTest::addColumn<bool>("editing");
        QTest::newRow("打开消息 in the message menu") << "open from menu" << "b" << false;
        QTest::newRow("message node of the tree") << "open from tree" << "b" << false;
        QTest::newRow("新建文本消息") << "new" << "" << true;
        QTest::newRow("编辑消息") << "edit" << "a" << true;
    }
    void previewEndsBeforeMessageCommands()
    {
        QFETCH(QString, command);
        QFETCH(QString, shown);
        QFETCH(bool, editing);
        Fixture f;
        const QString a = QStringLiteral("甲:{收信人名称}");
        const QString b = QStringLiteral("乙:{收信人名称}");
        const qint64 idA = saveTextMessage(f, a);
        const qint64 idB = saveTextMessage(f, b);
        QVERIFY(idA && idB);
        // Saving b made it the current message, so a is opened again to be the one under preview.
        f.c->OpenSMSOnClick(idA);
        f.c->AddListItem(QStringLiteral("张三\t"));
        f.c->pendingView()->selectRow(0);
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
        QCOMPARE(f.text("_SMSText"), QStringLiteral("甲:张三"));

        auto* messageButton = f.h.find<QToolButton>("_ActionSMS");
        if (command == "open from menu")
            CHOOSE_FROM_MENU(messageButton, "打开消息", messageCaption(f, idB));
        else if (command == "open from tree")
            DOUBLE_CLICK_NODE(f.h.window().tree(), messageNode(f, idB));
        else if (command == "new")
            CHOOSE_FROM_MENU(messageButton, "撰写新消息", "新建文本消息");
        else
            CHOOSE_FROM_MENU(messageButton, "编辑消息");
        QVERIFY(!f.c->previewOn());
        QCOMPARE(f.c->editing(), editing);
        // Maps the short code of the data row to the text: "a" and "b" are the stored texts with
        // their placeholders, and the empty code stands for a new, empty field.
        QCOMPARE(f.text("_SMSText"), shown == "a" ? a : shown == "b" ? b : QString());
        // Opening leads to b and editing keeps a. A new message has no key until it is saved,
        // hence 0.
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, command.startsWith("open") ? idB : command == "edit" ? idA : 0);

        // The operator goes on: saves what is shown (a new message gets a text first).
        if (command == "new")
            TYPE_AS_PERSON(f.find<ui::LimitedTextEdit>("_SMSText"), QStringLiteral("丙"));
        // _EditSMS does two jobs. When the message is merely shown, this click enters editing and
        // the next one saves; when the command already started editing, one click is enough to
        // save.
        if (!editing)
            CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        // If a previewed text such as "甲:张三" had stayed in the field, the save above would have
        // stored it. Both messages must still hold their placeholder.
        QCOMPARE(Scalar(f.h.db(), "select ContentText from SendSMS_Content where Uniqid=?", {idA}).toString(), a);
        QCOMPARE(Scalar(f.h.db(), "select ContentText from SendSMS_Content where Uniqid=?", {idB}).toString(), b);
        // The new message adds a third row; the other commands save into an existing one and leave
        // two.
        QCOMPARE(Scalar(f.h.db(), "select count(*) from SendSMS_Content").toInt(), command == "new" ? 3 : 2);
    }

    // While the composer is editing, the tree's scheme and message nodes do
    // nothing on a double click or Enter, as the scheme menus are disabled:
    // the draft stays, with no question.
    void treeLeavesTheDraftAlone_data()
    {
        QTest::addColumn<QString>("node");   // scheme / message
        QTest::addColumn<bool>("enter");     // Enter on the node instead of a double click
        QTest::newRow("double click on another scheme") << "scheme" << false;
        QTest::newRow("Enter on another scheme") << "scheme" << true;
        QTest::newRow("double click on a message") << "message" << false;
    }
    void treeLeavesTheDraftAlone()
    {
        QFETCH(QString, node);
        QFETCH(bool, enter);
        Fixture f;
        const qint64 saved = saveTextMessage(f, QStringLiteral("已存"));
        // The scheme is inserted behind the window's back, so InitProject_SMS() has to read the
        // schemes again before a node for it can be found. The message list is then shown again
        // for the node of the saved message.
        ExecSQL(f.h.db(), "Insert Into SendProject_SMS(Tagname) Values ('方案乙')");
        f.h.window().InitProject_SMS();
        f.c->showMessageList();
        const qint64 scheme = SmsConfig().uCurrentProject;
        f.c->NewSMS(0);
        TYPE_AS_PERSON(f.find<ui::LimitedTextEdit>("_SMSText"), QStringLiteral("草稿"));
        QTreeWidget* tree = f.h.window().tree();
        QTreeWidgetItem* item = node == "scheme" ? f.h.node(QStringLiteral("方案乙")) : messageNode(f, saved);
        QVERIFY(item);
        if (enter) {
            // Enter acts on the current item of the widget that has the focus, so both have to be
            // set before the key is sent.
            tree->setCurrentItem(item);
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_Return);
        } else {
            DOUBLE_CLICK_NODE(tree, item);
        }
        QVERIFY(f.c->editing());
        QCOMPARE(f.text("_SMSText"), QStringLiteral("草稿"));
        QCOMPARE(SmsConfig().uCurrentProject, scheme);
        // The draft is unsaved and has key 0. Had the double click opened the saved message, its
        // key would stand here.
        QCOMPARE(SmsConfig().uCurrentSendSMS_Content, 0);
        QVERIFY(SmsConfig().IsContentModified);
        QCOMPARE(f.h.prompter.texts(), QStringList{});
        // Once the draft is saved, the scheme opens from the tree again.
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        DOUBLE_CLICK_NODE(tree, f.h.node(QStringLiteral("方案乙")));
        // The same node works after the save, which shows that editing was what blocked it.
        QVERIFY(SmsConfig().uCurrentProject != scheme);
    }

    // Sorting the pending list by a click on a column header keeps the
    // selection on the recipient it was on: the preview and the last
    // recipient still describe that row, in either order.
    void sortKeepsTheSelection_data()
    {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("order");
        // The expected order ignores case. Sorting by character code would put "alice" after
        // "Carol".
        QTest::newRow("ascending") << 1 << QStringList{"alice", "Bob", "Carol"};
        QTest::newRow("descending") << 2 << QStringList{"Carol", "Bob", "alice"};
    }
    void sortKeepsTheSelection()
    {
        QFETCH(int, clicks);
        QFETCH(QStringList, order);
        Fixture f;
        saveTextMessage(f, QStringLiteral("您好{收信人名称}:{附加消息内容}"));
        for (const char* n : {"Carol\t", "alice\t", "Bob\t"})
            f.c->AddListItem(QString::fromLatin1(n));
        // alice is remembered by key, because her row changes: she starts in row 1 and ends in row
        // 0 or row 2, depending on the order.
        const qint64 alice = f.c->pendingModel()->at(1).id;
        // The number is the row before sorting: Carol has 附加0, alice 附加1 and Bob 附加2. A preview
        // that mixes up rows after the sort would show the wrong number.
        for (int i = 0; i < 3; ++i)
            SetExtra(f.h.db(), f.c->pendingModel()->at(i).id, QStringLiteral("附加%1").arg(i));
        f.c->GetSendSMSList();
        QTableView* view = f.c->pendingView();
        // alice's row, chosen with the mouse; the preview shows her message.
        const QModelIndex row = f.c->pendingModel()->index(1, RecipientListModel::ColName);
        QCOMPARE(row.data().toString(), QStringLiteral("alice"));
        // visualRect() gives viewport coordinates, so the click is sent to the viewport and not to
        // the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
        QCOMPARE(f.text("_SMSText"), QStringLiteral("您好alice:附加1"));
        QCOMPARE(SmsConfig().uLastSendSMS, alice);

        QHeaderView* header = view->horizontalHeader();
        const int section = RecipientListModel::ColName;
        // The middle of the name column's header, in the header viewport's coordinates;
        // sectionViewportPosition() already allows for scrolling.
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
        for (int i = 0; i < clicks; ++i) {
            QVERIFY(test::WhyNotReachable(header).isEmpty());
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        }
        QCOMPARE(names(f.c->pendingModel()), order);
        const QModelIndexList selected = view->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        // The selected row is turned into a key, since comparing row numbers would pass when the
        // selection stayed in place and the recipients moved beneath it.
        QCOMPARE(f.c->pendingModel()->at(selected.first().row()).id, alice);
        // The view keeps its current index apart from the selection, so both have to move with
        // alice.
        QCOMPARE(view->currentIndex().row(), selected.first().row());
        QCOMPARE(SmsConfig().uLastSendSMS, alice);
        QCOMPARE(f.text("_SMSText"), QStringLiteral("您好alice:附加1"));
        // Another row chosen after the sort is the one under the mouse.
        const int bob = order.indexOf(QStringLiteral("Bob"));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(f.c->pendingModel()->index(bob, RecipientListModel::ColName)).center());
        // Bob's own extra content shows that a click after sorting is resolved with the new row
        // order.
        QCOMPARE(f.text("_SMSText"), QStringLiteral("您好Bob:附加2"));
        QCOMPARE(SmsConfig().uLastSendSMS, f.c->pendingModel()->at(bob).id);
    }

    // Send settings come from parameters 61-63, 85-89 and are written back on change.
    void sendSettings()
    {
        // The parameters are put in through the harness's callback, so they are stored before the
        // composer is created and reads them.
        MainWindowHarness h([](QSqlDatabase db) {
            SetParaValue(db, 61, "5");
            SetParaValue(db, 62, "1");
            SetParaValue(db, 63, "30");
            SetParaValue(db, 86, "1");
            SetParaValue(db, 87, "");
            SetParaValue(db, 88, "900");
            SetParaValue(db, 89, "1");
        });
        auto* c = ui::TfrmSendSMS::createIn(h.window(), h.prompter);
        QTRY_VERIFY(c->isVisible());
        QCOMPARE(test::find<QSpinBox>(c, "_nSleep")->value(), 5);
        QVERIFY(test::find<QCheckBox>(c, "_chkAutoReSend")->isChecked());
        QVERIFY(test::find<QSpinBox>(c, "_AutoReSend_sec")->isEnabled());
        QCOMPARE(test::find<QSpinBox>(c, "_AutoReSend_sec")->value(), 30);
        // Parameter 87 was stored empty, and the box shows 400 in its place.
        QCOMPARE(test::find<QSpinBox>(c, "_split_sec")->value(), 400);
        QCOMPARE(test::find<QSpinBox>(c, "_urlMaxLen")->value(), 900);
        QVERIFY(test::find<QCheckBox>(c, "_chkBatch")->isChecked());
        test::find<QSpinBox>(c, "_split_sec")->setValue(120);
        test::find<QCheckBox>(c, "_chkAutoReSend")->setChecked(false);
        // Neither change is followed by a save command, so the widgets' change signals must have
        // written the parameters.
        QCOMPARE(GetParaValue(h.db(), 87), QStringLiteral("120"));
        QCOMPARE(GetParaValue(h.db(), 62), QStringLiteral("0"));
        // Ctrl+Alt+I shows the debug pane.
        QVERIFY(!test::find<QWidget>(c, "_PanelDebug")->isVisibleTo(c));
        c->toggleDebug();
        QVERIFY(test::find<QWidget>(c, "_PanelDebug")->isVisibleTo(c));
        QCOMPARE(test::find<QPlainTextEdit>(c, "_errDebug")->toPlainText(), QStringLiteral("[调试窗口]:"));
    }

    // The stored flags of the send options are read as every flag is: blanks
    // around "1" still tick the box; anything else leaves it clear.
    void storedSendFlags_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("1") << "1" << true;
        // Together with the line end in the next row this shows that white space is stripped
        // before the value is compared with "1".
        QTest::newRow("blanks around 1") << " 1 " << true;
        QTest::newRow("line end after 1") << "1\r\n" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other text") << "yes" << false;
    }
    void storedSendFlags()
    {
        QFETCH(QString, stored);
        QFETCH(bool, ticked);
        MainWindowHarness h([&](QSqlDatabase db) {
            // The same text goes into all three parameters, so one row checks that the three boxes
            // read it alike.
            for (int nm : {ParaNo::AutoResend, ParaNo::SafeMessages, ParaNo::SplitTexts})
                SetParaValue(db, nm, stored);
        });
        auto* c = ui::TfrmSendSMS::createIn(h.window(), h.prompter);
        QTRY_VERIFY(c->isVisible());
        for (const char* box : {"_chkAutoReSend", "_chksafe", "_chkSplit"})
            QVERIFY2(test::find<QCheckBox>(c, box)->isChecked() == ticked, box);
        // reading the options writes nothing back
        QCOMPARE(GetParaValue(h.db(), ParaNo::AutoResend), stored);
    }

    // The list commands that rename, reorder and clear, with their questions
    // and what they leave in the lists and the database.
    void recipientCommands_data()
    {
        QTest::addColumn<QString>("list");      // the list the command works on: pending / sent
        QTest::addColumn<int>("row");           // row selected first (-1: none)
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("answer");    // y / n for the question, a text for the input box
        QTest::addColumn<QString>("prompt");    // the last text shown ("" none)
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("pendingExtra");
        QTest::addColumn<QString>("sql");       // a count that must come out as `count`
        QTest::addColumn<int>("count");
        const QStringList both{"张三", "李四"};
        const QStringList extraBoth{"附加-张三", "附加-李四"};
        // The typed name has blanks at both ends, which are removed, and an apostrophe, which is
        // doubled in the SQL of the check because that statement is written out as text.
        QTest::newRow("rename") << "pending" << 1 << "NEditName" << "  李四'新 " << "" << QStringList{"张三", "李四'新"}
                                << QStringList{"王五"} << extraBoth << "select count(*) from SendSMS where Name='李四''新'" << 1;
        QTest::newRow("rename in the sent list") << "sent" << 0 << "NEditName" << "王五五" << "" << both
                                                 << QStringList{"王五五"} << extraBoth
                                                 << "select count(*) from SendSMS where Name='王五五' and Status=1" << 1;
        // Three blanks are trimmed to nothing, and an empty name is ignored without a message, so
        // 张三 stays.
        QTest::newRow("rename blank keeps the name") << "pending" << 0 << "NEditName" << "   " << "" << both
                                                     << QStringList{"王五"} << extraBoth
                                                     << "select count(*) from SendSMS where Name='张三'" << 1;
        QTest::newRow("rename without a row") << "pending" << -1 << "NEditName" << "" << "请选择收信人." << both
                                              << QStringList{"王五"} << extraBoth << "select count(*) from SendSMS" << 3;
        // Names and extra content are expected in the same new order, so a move must take the
        // whole row along.
        QTest::newRow("to the top") << "pending" << 1 << "NMoveTop" << "" << "" << QStringList{"李四", "张三"}
                                    << QStringList{"王五"} << QStringList{"附加-李四", "附加-张三"}
                                    << "select count(*) from SendSMS" << 3;
        QTest::newRow("to the bottom") << "pending" << 0 << "NMoveBottom" << "" << "" << QStringList{"李四", "张三"}
                                       << QStringList{"王五"} << QStringList{"附加-李四", "附加-张三"}
                                       << "select count(*) from SendSMS" << 3;
        // The selection is in the sent list, which cannot be reordered, so the command warns and
        // changes neither list.
        QTest::newRow("reorder without a pending row") << "sent" << 0 << "NMoveTop" << ""
                                                       << "请选择\"待发列表\"中的收信人." << both << QStringList{"王五"}
                                                       << extraBoth << "select count(*) from SendSMS" << 3;
        // Of the three extra texts one is left, that of 王五: clearing the pending list must also
        // remove the content of its recipients and spare the sent one.
        QTest::newRow("clear pending") << "pending" << 0 << "NClearPending" << "y" << "是否要清空待发列表?"
                                       << QStringList{} << QStringList{"王五"} << QStringList{}
                                       << "select count(*) from SendSMS_Content_Excel" << 1;
        QTest::newRow("clear pending, No") << "pending" << 0 << "NClearPending2" << "n" << "是否要清空待发列表?" << both
                                           << QStringList{"王五"} << extraBoth
                                           << "select count(*) from SendSMS_Content_Excel" << 3;
        QTest::newRow("clear sent") << "sent" << 0 << "NClearSent2" << "y" << "是否要清空已发列表?" << both
                                    << QStringList{} << extraBoth
                                    << "select count(*) from SendSMS_Content_Excel" << 2;
        // The recipients stay and their extra content goes: two empty strings in the pending list,
        // and the text of 王五 as the one row left in the table.
        QTest::newRow("clear pending extra") << "pending" << 0 << "NClearExtraPending" << "y"
                                             << "是否清除<待发列表>中所有收信人的'附加消息内容'？" << both
                                             << QStringList{"王五"} << QStringList{"", ""}
                                             << "select count(*) from SendSMS_Content_Excel" << 1;
        QTest::newRow("clear sent extra") << "sent" << 0 << "NClearExtraSent" << "y"
                                          << "是否清除<已发列表>中所有收信人的'附加消息内容'？" << both
                                          << QStringList{"王五"} << extraBoth
                                          << "select count(*) from SendSMS_Content_Excel where ExcelText='附加-王五'" << 0;
        QTest::newRow("clear sent extra, No") << "sent" << 0 << "NClearExtraSent" << "n"
                                              << "是否清除<已发列表>中所有收信人的'附加消息内容'？" << both
                                              << QStringList{"王五"} << extraBoth
                                              << "select count(*) from SendSMS_Content_Excel" << 3;
    }
    void recipientCommands()
    {
        QFETCH(QString, list);
        QFETCH(int, row);
        QFETCH(QString, command);
        QFETCH(QString, answer);
        QFETCH(QString, prompt);
        QFETCH(QStringList, pending);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, pendingExtra);
        QFETCH(QString, sql);
        QFETCH(int, count);
        Fixture f;
        twoPendingOneSent(f);
        QTableView* view = list == "sent" ? f.c->sentView() : f.c->pendingView();
        // Commands such as NEditName serve both lists and work on the current one, so it has to be
        // named before the command is triggered.
        f.c->setCurrentList(view);
        // Makes sure that a row value of -1 really means no selection, whatever was selected while
        // the lists were filled.
        view->clearSelection();
        if (row >= 0)
            view->selectRow(row);
        QString asked;
        // Stands in for the input box: it records title, label and preset and returns the text of
        // the data row, so nothing waits for an operator.
        ui::Choosers().text = [&](QWidget*, const QString& title, const QString& label, const QString& preset) {
            asked = title + '|' + label + '|' + preset;
            return std::optional<QString>(answer);
        };
        // For the other rows nothing is queued. A question asked there would count as unexpected,
        // which is checked to be 0 after the command.
        if (answer == "y")
            f.h.prompter.script({PromptAnswer::Yes});
        else if (answer == "n")
            f.h.prompter.script({PromptAnswer::No});
        listAction(f.c, command)->trigger();
        QCOMPARE(f.h.prompter.texts().isEmpty() ? QString() : f.h.prompter.texts().last(), prompt);
        QCOMPARE(f.h.prompter.unexpected, 0);
        // The preset must be the present name of the selected row. Without a row the box is not
        // opened and there is nothing to compare.
        if (command == "NEditName" && row >= 0)
            QCOMPARE(asked, QStringLiteral("修改收信人名称|收信人名称:             |")
                                + (list == "sent" ? QStringLiteral("王五") : QStringList{"张三", "李四"}.at(row)));
        QCOMPARE(names(f.c->pendingModel()), pending);
        QCOMPARE(names(f.c->sentModel()), sent);
        QCOMPARE(extras(f.c->pendingModel()), pendingExtra);
        // The data rows have no column for the extra content of the sent list, so the emptied
        // model value is checked apart from the database.
        if (command == "NClearExtraSent" && answer == "y")
            QCOMPARE(f.c->sentModel()->at(0).extra, QString());
        QCOMPARE(Scalar(f.h.db(), sql).toInt(), count);
        QCOMPARE(f.find<QLabel>("_lblRecipient")->text(), QStringLiteral("共 %1 位收信人").arg(pending.size()));
        QCOMPARE(f.find<QLabel>("_lblRecipientFinished")->text(), QStringLiteral("共 %1 位收信人").arg(sent.size()));
        // The screen order is not stored: a reload gives the database order back.
        if (command.startsWith("NMove")) {
            // The reload gives 张三, 李四 again for both move commands, which shows that moving
            // changes the order in the model alone.
            f.c->GetSendSMSList();
            QCOMPARE(names(f.c->pendingModel()), (QStringList{"张三", "李四"}));
        }
    }

    // Export writes code page 936 with CR LF, one line per row, after the save chooser.
    void exportList_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fileName");   // the name the save chooser proposes
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("lines");   // %1.. are the keys of the list's rows
        // The last two fields of a line are the recipient's key, which is not known before the
        // rows are inserted; %1 and %2 mark where the keys of the first and second row belong.
        QTest::newRow("pending") << "NExportPending" << "待发列表清单.txt"
                                 << "导出“待发列表”完成,是否现在打开文件存放的目录?"
                                 << QStringList{"未发送,张三,,,附加-张三,,%1,%1", "未发送,李四,,,附加-李四,,%2,%2"};
        QTest::newRow("sent") << "NExportSent" << "已发列表清单.txt" << "导出“已发列表”完成,是否现在打开文件存放的目录?"
                              << QStringList{"已发送,王五,,,附加-王五,,%1,%1"};
    }
    void exportList()
    {
        QFETCH(QString, command);
        QFETCH(QString, fileName);
        QFETCH(QString, question);
        QFETCH(QStringList, lines);
        Fixture f;
        twoPendingOneSent(f);
        const QString target = f.h.dir().path() + "/export.txt";
        QString proposed, opened;
        // Records what the program proposes but returns a path in the test's own folder, so the
        // proposed name is checked without being used.
        ui::Choosers().saveFile = [&](QWidget*, const QString& filter, const QString& name) {
            proposed = filter + '|' + name;
            return target;
        };
        ui::Choosers().openWithDesktop = [&](const QString& p) { opened = p; };
        f.h.prompter.script({PromptAnswer::Yes});
        listAction(f.c, command)->trigger();
        QCOMPARE(proposed, QStringLiteral("文本文件|*.txt|") + fileName);
        QCOMPARE(f.h.prompter.texts(), QStringList{question});
        // The question offers the folder, so the opened path must be the folder and not the file.
        // Canonical paths are compared because a temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QFileInfo(opened).canonicalFilePath(), QFileInfo(f.h.dir().path()).canonicalFilePath());
        const RecipientListModel* m = command == "NExportSent" ? f.c->sentModel() : f.c->pendingModel();
        QString expected;
        // For i = 0, "%%1" becomes the marker "%1", and both places with it in the line are
        // replaced by the key of row 0; i = 1 does the same with "%2". CR LF closes each line, the
        // last one included.
        for (int i = 0; i < lines.size(); ++i)
            expected += QString(lines[i]).replace(QStringLiteral("%%1").arg(i + 1), QString::number(m->at(i).id))
                        + "\r\n";
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes, ToGbk(expected));
        // As many LF as CR LF means that no line ends with a bare LF; the first part rules out
        // doubled line ends.
        QVERIFY(!bytes.contains("\n\n") && bytes.count('\n') == bytes.count("\r\n"));
        // Decoding gives the text back, so no character was lost when it was encoded.
        QCOMPARE(FromGbk(bytes), expected);
    }

    // An empty list is not exported; the chooser is not even asked.
    void exportEmptyList()
    {
        Fixture f;
        bool asked = false;
        ui::Choosers().saveFile = [&](QWidget*, const QString&, const QString&) {
            asked = true;
            return QString();
        };
        // A fresh fixture has no recipients at all, so the sent list is empty and the command must
        // stop before it asks for a file.
        listAction(f.c, "NExportSent")->trigger();
        QCOMPARE(f.h.prompter.texts(), QStringList{"”已发列表“中无任何内容可导出"});
        QVERIFY(!asked);
    }

    // The extra-content editor: OK saves CR LF lines and the row shows them;
    // "关闭" leaves the database and the row alone.
    void extraContentEditor_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save and close") << true;
        QTest::newRow("close") << false;
    }
    void extraContentEditor()
    {
        QFETCH(bool, save);
        Fixture f;
        twoPendingOneSent(f);
        const QString pic = picturePath(f.h.dir().path(), "/p.png");
        // The command edits a row of the current list, so both the list and the selected row have
        // to be set first.
        f.c->setCurrentList(f.c->pendingView());
        f.c->pendingView()->selectRow(1);
        const qint64 id = f.c->pendingModel()->at(1).id;
        listAction(f.c, "NEditExtra")->trigger();
        auto* v = MainWindowHarness::topLevel<ui::TfrmShowContentSMS>("TfrmShowContentSMS");
        if (!v)
            v = f.c->findChild<ui::TfrmShowContentSMS*>("TfrmShowContentSMS");
        QVERIFY(v && v->isVisible());
        QCOMPARE(v->windowTitle(), QStringLiteral("查看/编辑附加消息内容-李四"));
        // The window keeps the recipient's key in tag(), which ties the text being edited to its
        // row.
        QCOMPARE(v->tag(), id);
        QCOMPARE(v->text(), QStringLiteral("附加-李四"));
        QVERIFY(test::find<QToolButton>(v, "_NFiles_Image")->isVisibleTo(v));
        // Returns the picture only if the program asks for picture files and allows several at
        // once; with other arguments nothing would be inserted and the text check below would
        // fail.
        ui::Choosers().openFiles = [&](QWidget*, const QString& filter, bool several) {
            return filter.startsWith(QStringLiteral("图片文件(*.JPG,*.PNG)")) && several ? QStringList{pic}
                                                                                          : QStringList{};
        };
        CLICK_AS_PERSON(test::find<QToolButton>(v, "_NFiles_Image"));
        // The path is put on a line of its own between image tags. The editor holds a plain "\n"
        // here, and the saved text has CR LF instead.
        QCOMPARE(v->text(), QStringLiteral("附加-李四\n<image>") + pic + "</image>");
        MainWindowHarness::shot(v, "composer-extra-editor");
        // Inserting the picture may have touched the flag already, so it is cleared to see what
        // the closing alone does: saving sets it, closing without saving does not.
        SmsConfig().IsContentModified = false;
        if (save) {
            f.h.prompter.script({PromptAnswer::Yes});
            CLICK_AS_PERSON(test::find<QToolButton>(v, "_SaveAndClose"));
            QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("是否要保存并关闭？"));
        } else {
            CLICK_AS_PERSON(test::find<QToolButton>(v, "RzToolButton1"));
        }
        QTRY_VERIFY(!v->isVisible());
        const QString stored = save ? QStringLiteral("附加-李四\r\n<image>") + pic + "</image>" : QStringLiteral("附加-李四");
        // group_concat joins every row of this recipient with "|", so a save that added a second
        // row in place of updating the first would show up.
        QCOMPARE(Scalar(f.h.db(), "select group_concat(ExcelText,'|') from SendSMS_Content_Excel where uSendSMS=?", {id})
                     .toString(),
                 stored);
        QCOMPARE(f.c->pendingModel()->at(1).extra, stored);
        QCOMPARE(SmsConfig().IsContentModified, save);
        // The viewer is kept; its attachment buttons are hidden again for other callers.
        auto* bar = test::find<QToolBar>(v, "_RzToolbarMain");
        // A tool bar shows or hides a button through the action that belongs to it, so the action
        // is looked up from the widget and asked.
        for (QAction* a : bar->actions())
            if (bar->widgetForAction(a) == test::find<QToolButton>(v, "_NFiles_Image"))
                QVERIFY(!a->isVisible());
        // The name is gone from the title, so the next caller does not inherit the last recipient.
        QCOMPARE(v->windowTitle(), QStringLiteral("查看/编辑附加消息内容"));
    }

    // Picture files: size limit (500 000 bytes pass), unreadable files; the
    // old picture stays when a file is too large.
    void pictureChecks_data()
    {
        QTest::addColumn<QString>("file");   // big / limit / text
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("kept");      // the new file became the picture
        QTest::newRow("exactly 500000 bytes") << "limit" << "" << true;
        QTest::newRow("500001 bytes") << "big" << "图片过大,请选择500KB以下的图片" << false;
        QTest::newRow("not a picture") << "text" << "图片格式不正确." << false;
    }
    void pictureChecks()
    {
        QFETCH(QString, file);
        QFETCH(QString, warning);
        QFETCH(bool, kept);
        Fixture f;
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(1);
        const QString dir = f.h.dir().path();
        const QString old = picturePath(dir, "/old.png");
        QString chosen = old;
        // chosen is captured by reference, so assigning it later changes what the next click on
        // the button picks.
        ui::Choosers().openFiles = [&](QWidget*, const QString&, bool) { return QStringList{chosen}; };
        // Sets a valid picture first, since the cases differ in what becomes of the picture that
        // was there before.
        CLICK_AS_PERSON(f.find<QPushButton>("RzBitBtn2"));
        auto* pic = f.find<QLabel>("_pic");
        QCOMPARE(pic->toolTip(), old);
        if (file == "limit")
            chosen = paddedPicture(dir, "/limit.png", 500000);
        else if (file == "big")
            chosen = paddedPicture(dir, "/big.png", 500001);
        else
            chosen = textFile(dir, "/fake.png", "not a picture at all");
        // Checks the test's own files: a padded PNG must still load, or the large one could be
        // refused for its format and not for its size.
        QVERIFY(!QPixmap(chosen).isNull() || file == "text");
        f.h.prompter.clear();
        SmsConfig().IsContentModified = false;
        CLICK_AS_PERSON(f.find<QPushButton>("RzBitBtn2"));
        QCOMPARE(f.h.prompter.texts(), warning.isEmpty() ? QStringList{} : QStringList{warning});
        QVERIFY(SmsConfig().IsContentModified);
        if (kept) {
            QCOMPARE(pic->toolTip(), chosen);
            QVERIFY(!pic->pixmap().isNull());
        } else if (file == "big") {
            // A file of 500001 bytes is turned down before it replaces anything.
            QCOMPARE(pic->toolTip(), old);   // the old picture stays
            QVERIFY(!pic->pixmap().isNull());
        } else {
            // A file that is no picture is handled differently from one that is too large: the old
            // picture is not kept and the label ends up empty.
            QCOMPARE(pic->toolTip(), QString());   // picture and hint cleared
            QVERIFY(pic->pixmap().isNull());
        }
    }

    // "指定图片URL": at least 8 characters, no query part.
    void pictureUrl_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("scheme and one letter") << "http://a" << true;
        QTest::newRow("https") << "https://127.0.0.1/p.jpg" << true;
        QTest::newRow("preset alone") << "http://" << false;
        QTest::newRow("query") << "http://127.0.0.1/p.jpg?v=1" << false;
        QTest::newRow("ampersand") << "http://127.0.0.1/p&q.jpg" << false;
    }
    void pictureUrl()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        Fixture f;
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(1);
        QString preset;
        ui::Choosers().text = [&](QWidget*, const QString& title, const QString& label, const QString& p) {
            preset = title + '|' + label + '|' + p;
            return std::optional<QString>(value);
        };
        // The title of the box changes to show an accepted URL, so it is kept to prove that a
        // refused one leaves it alone.
        const QString before = f.find<QGroupBox>("panel_pic")->title();
        SmsConfig().IsContentModified = false;
        CLICK_AS_PERSON(f.find<QPushButton>("RzBitBtn7"));
        QCOMPARE(preset, QStringLiteral("指定图片URL|图片URL:             |http://"));
        if (accepted) {
            QVERIFY(f.h.prompter.texts().isEmpty());
            QCOMPARE(f.find<QLabel>("_pic")->toolTip(), value);
            // The URL is shown in two places, the tool tip and the title of the box, and both must
            // match the entry.
            QCOMPARE(f.find<QGroupBox>("panel_pic")->title(), QStringLiteral("[图片URL]:") + value);
            QVERIFY(SmsConfig().IsContentModified);
            // Saved and shown again, the URL is still the picture.
            f.setText("_title", "t");
            f.setText("_body", "b");
            CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
            CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
            // After the save the message is shown again from its stored form, so the URL must have
            // survived as the picture and not just as text on the screen.
            QCOMPARE(f.find<QLabel>("_pic")->toolTip(), value);
        } else {
            // The refused text is repeated inside the message, so the operator can see what was
            // entered.
            QCOMPARE(f.h.prompter.texts(),
                     QStringList{QStringLiteral("请输入正确的图片URL地址\r\n#<ERROR-URL>:") + value + "#"});
            QCOMPARE(f.find<QLabel>("_pic")->toolTip(), QString());
            QCOMPARE(f.find<QGroupBox>("panel_pic")->title(), before);
            QVERIFY(!SmsConfig().IsContentModified);
        }
    }

    // A double click on a file of the preview list opens documents and pictures only; a script or a
    // program named in extra content is refused, with or without its run bit.
    void previewOpensOnlyDocumentsAndPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("pdf") << "通知.pdf" << true;
        QTest::newRow("spreadsheet") << "工资条.xlsx" << true;
        QTest::newRow("picture") << "照片.jpg" << true;
        QTest::newRow("shell script") << "run.sh" << false;
        QTest::newRow("python") << "tool.py" << false;
        QTest::newRow("windows program") << "setup.exe" << false;
        QTest::newRow("java archive") << "app.jar" << false;
        QTest::newRow("launcher") << "start.desktop" << false;
    }
    void previewOpensOnlyDocumentsAndPictures()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        Fixture f;
        const QString path = f.h.dir().path() + "/" + name;
        // Each file gets the same script text, so the outcome can depend on the name alone:
        // "通知.pdf" opens and "run.sh" does not.
        f.h.dir().writeFile(name, "#!/bin/sh\necho hi\n");
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(4);
        f.setText("_AttachmentsText", "附件");
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        f.c->AddListItem(QStringLiteral("张三\t"));
        // The file page takes a recipient's files from the extra content, one path between file
        // tags.
        SetExtra(f.h.db(), f.c->pendingModel()->at(0).id, QString("<file>%1</file>").arg(path));
        f.c->GetSendSMSList();
        f.c->pendingView()->selectRow(0);
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
        auto* files = f.find<QListWidget>("_Attachments");
        QCOMPARE(files->count(), 1);
        QVERIFY(files->isVisible() && files->isEnabled());
        QString opened;
        ui::Choosers().openWithDesktop = [&](const QString& p) { opened = p; };
        f.h.prompter.clear();
        // The item must be laid out inside the viewport, or the clicks below would miss it and the
        // refusing rows would pass for the wrong reason.
        const QRect cell = files->visualItemRect(files->item(0));
        QVERIFY(!cell.isEmpty() && files->viewport()->rect().contains(cell.center()));
        // A double click by hand starts with a press and release, so a single click is sent before
        // the double click event.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, cell.center());
        if (opens) {
            QCOMPARE(opened, path);
            QCOMPARE(f.h.prompter.texts(), QStringList());
        } else {
            QCOMPARE(opened, QString());
            // One warning and no more, although a single and a double click were sent.
            QCOMPARE(f.h.prompter.seen.size(), 1);
            QCOMPARE(f.h.prompter.seen[0].kind, PromptKind::Warning);
            QVERIFY(f.h.prompter.seen[0].text.endsWith(path));
        }
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
    }

    // Preview of the picture page (given picture, wizard pictures) and the file page's list.
    void previewPicturesAndFiles_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("imageType");
        QTest::newRow("given picture") << 3 << 1;
        QTest::newRow("wizard pictures") << 3 << 2;
        QTest::newRow("file list") << 4 << 0;
    }
    void previewPicturesAndFiles()
    {
        QFETCH(int, kind);
        QFETCH(int, imageType);
        Fixture f;
        const QString dir = f.h.dir().path();
        const QString bg = picturePath(dir, "/bg.png");
        // Padded to 2048 bytes so that the caption has a known size: 2048 / 1024 gives "2.00KB".
        const QString one = paddedPicture(dir, "/一.png", 2048);
        const QString two = picturePath(dir, "/two.png");
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(kind);
        if (kind == 3) {
            // Index 1 of the combo box is the given picture and index 2 the wizard pictures; the
            // file row does not use the value.
            f.find<QComboBox>("cmbImageType")->setCurrentIndex(imageType);
            ui::Choosers().openFiles = [&](QWidget*, const QString&, bool) { return QStringList{bg}; };
            if (imageType == 1)
                CLICK_AS_PERSON(f.find<QPushButton>("RzBitBtn3"));
            f.setText("_pictureText", "图");
        } else {
            f.setText("_AttachmentsText", "附件 {收信人名称}");
        }
        CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        f.c->AddListItem(QStringLiteral("张三\t"));
        const QString tag = kind == 3 ? "image" : "file";
        const QString missing = dir + "/missing.png";
        // Three entries, the middle one naming a file that does not exist, so the lists must come
        // out with two and the third entry must move up to index 1.
        SetExtra(f.h.db(), f.c->pendingModel()->at(0).id,
                 QString("<%1>%2</%1>\r\n<%1>%3</%1>\r\n<%1>%4</%1>").arg(tag, one, missing, two));
        f.c->GetSendSMSList();
        f.c->pendingView()->selectRow(0);
        f.h.prompter.clear();
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
        QVERIFY(f.c->previewOn());
        // A missing file is passed over without a message to the operator.
        QCOMPARE(f.h.prompter.texts(), QStringList{});
        if (kind == 3) {
            auto* result = f.find<QLabel>("imageResult");
            QVERIFY(f.find<QWidget>("ScrollBox")->isVisibleTo(f.c));
            QVERIFY(!f.find<QWidget>("PanelImage_All")->isVisibleTo(f.c));
            QVERIFY(!result->pixmap().isNull());
            if (imageType == 1) {
                // The result has the size of the chosen background, and the recipient's own
                // pictures are not listed, although the extra content names them.
                QCOMPARE(result->pixmap().size(), QSize(40, 30));
                QCOMPARE(f.find<QListWidget>("_Pictures")->count(), 0);
            } else {
                auto* pics = f.find<QListWidget>("_Pictures");
                QCOMPARE(pics->count(), 2);   // the missing file is left out
                QCOMPARE(pics->item(0)->text(), QStringLiteral("一.png(2.00KB)"));
                // The first picture is selected at once, so the result label has something to show
                // without a click.
                QCOMPARE(pics->currentRow(), 0);
            }
            MainWindowHarness::shot(&f.h.window(), imageType == 1 ? "composer-preview-given-picture"
                                                                  : "composer-preview-wizard-pictures");
        } else {
            auto* files = f.find<QListWidget>("_Attachments");
            QCOMPARE(files->count(), 2);
            QCOMPARE(files->item(0)->text(), QStringLiteral("一.png(2.00KB)"));
            // The caption holds name and size, and the full path is kept under UserRole. Index 1
            // is the third entry, since the missing one was skipped.
            QCOMPARE(files->item(1)->data(Qt::UserRole).toString(), two);
            QCOMPARE(f.text("_AttachmentsText"), QStringLiteral("附件 张三"));
            // A double click opens the document with the desktop's handler.
            QString opened;
            ui::Choosers().openWithDesktop = [&](const QString& p) { opened = p; };
            files->setCurrentRow(1);
            emit files->itemDoubleClicked(files->item(1));
            QCOMPARE(opened, two);
            MainWindowHarness::shot(&f.h.window(), "composer-preview-file-list");
        }
        CLICK_AS_PERSON(f.find<QToolButton>("_Prev"));
        QVERIFY(!f.c->previewOn());
        // Ending the preview must empty the list, so the files of one recipient do not stay behind
        // on the page.
        QCOMPARE(f.find<QListWidget>(kind == 3 ? "_Pictures" : "_Attachments")->count(), 0);
        if (kind == 3)
            QVERIFY(f.find<QWidget>("PanelImage_All")->isVisibleTo(f.c));
        else
            QCOMPARE(f.text("_AttachmentsText"), QStringLiteral("附件 {收信人名称}"));
    }

    // Pictures of each page for review.
    void screenshots()
    {
        Fixture f;
        // A fixed size keeps the pictures comparable from one run to the next.
        f.h.window().resize(1280, 800);
        f.c->setChannel(SendChannel::WeCom);
        f.c->AddListItem(QStringLiteral("张三\tzs@example.com"));
        f.c->AddListItem(QStringLiteral("李四\t"));
        // The order follows the kind numbers 0 to 4, because the kind is used as the index for the
        // file names.
        const char* names[] = {"text", "news", "html", "picture", "file"};
        for (int kind = 0; kind < 5; ++kind) {
            f.c->NewSMS(kind);
            QTest::qWait(20);   // let the layouts settle before the picture
            MainWindowHarness::shot(&f.h.window(), QStringLiteral("composer-%1-editing").arg(names[kind]));
            // Saved without typing anything, so an empty message of each kind is accepted too;
            // that gives the five menu entries counted after the loop.
            CLICK_AS_PERSON(f.find<QToolButton>("_EditSMS"));
            CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
            QTest::qWait(20);
            MainWindowHarness::shot(&f.h.window(), QStringLiteral("composer-%1-showing").arg(names[kind]));
        }
        QCOMPARE(f.h.window().openMessageMenu()->actions().size(), 5);

        // The advanced send panel, the debug pane, the keyword dialog and the picture viewer.
        CLICK_AS_PERSON(f.find<QToolButton>("btnADV"));
        QVERIFY(f.find<QWidget>("_PanelADV")->isVisibleTo(f.c));
        f.c->toggleDebug();
        f.c->debugLog(QStringLiteral("picurl:http://127.0.0.1/p.jpg"));
        QTest::qWait(20);
        MainWindowHarness::shot(&f.h.window(), "composer-advanced-and-debug");
        CLICK_AS_PERSON(f.find<QToolButton>("btnADV"));
        QVERIFY(!f.find<QWidget>("_PanelADV")->isVisibleTo(f.c));
        f.c->toggleDebug();
        // Extra content with named parts: "{/}" begins a part, the braces hold its name and the
        // value follows, as in 部门 with 销售. The keyword dialog finds its names here.
        SetExtra(f.h.db(), f.c->pendingModel()->at(0).id, QStringLiteral("{/}{部门}销售{/}{工号}A-01"));
        f.c->GetSendSMSList();
        // The row is selected before the dialog is opened, so the names on offer can come from
        // this recipient.
        f.c->pendingView()->selectRow(0);
        f.c->NewSMS(0);
        f.c->insertCustomKeyword();
        QWidget* dialog = f.c->findChild<QWidget*>("TfrmInsertKeword");
        QVERIFY(dialog && dialog->isVisible());
        auto* keywords = test::find<QComboBox>(dialog, "_ComboBox");
        QVERIFY(keywords->count() > 0);
        keywords->setCurrentIndex(0);
        MainWindowHarness::shot(dialog, "composer-keyword-dialog");
        // Hidden first, so the dialog is not in the way when _Cancel is clicked in the main
        // window.
        dialog->hide();
        CLICK_AS_PERSON(f.find<QToolButton>("_Cancel"));
        f.c->pictureViewer()->setPicture(QPixmap(picturePath(f.h.dir().path(), "/view.png")));
        f.c->pictureViewer()->resize(640, 400);
        f.c->pictureViewer()->show();
        QTest::qWait(20);
        MainWindowHarness::shot(f.c->pictureViewer(), "composer-picture-viewer");
        f.c->pictureViewer()->hide();
    }
};

// Creates the QApplication that the widgets need and runs the slots. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestComposer)
#include "tst_ui_composer.moc"

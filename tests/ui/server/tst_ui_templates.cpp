// The article templates, opened from the data centre's "图文模版管理" against
// tulvex-peer's demonstration data: closing an untouched new template, the
// picture checks (size, format), a save with an uploaded picture that keeps the
// dialog open, an edit that fetches the picture, a hostile stored file name, and
// deleting a template that data-centre records still use.
#include "ServerWindowSteps.h"

#include "common/AppContext.h"
#include "store/Parameters.h"
#include "ui/server/DataCentre.h"
#include "ui/server/TemplateAdmin.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using namespace tulvex::test;
using namespace tulvex::ui;

namespace {
const QString ResetCaption = QStringLiteral("图片链接(推荐大图 640*320,小图 80*80)");

// Writes the bytes exactly as given, so a ".png" name says nothing about the content. The QFile is
// a local, so its destructor flushes and closes it on return, and a reader of the returned path
// finds the whole file. The file lives only as long as the caller's QTemporaryDir.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}
} // namespace

// One long scenario in a single slot: the same manager window, editor and database rows carry over
// from step to step, so the order matters. The template count goes 2 at the start, 3 after the
// save, and 1 after the last deletion.
class TestUiTemplates : public QObject {
    Q_OBJECT

    const std::unique_ptr<PeerFixture> peer_ = StartDemoPeer();

private slots:
    void templates()
    {
        SignedInWindow h(*peer_, ServerMode);
        TfrmZIZeviCentre* centre = h.open(QStringLiteral("业务数据中心"), &ServerSession::dataCentre);
        QSignalSpy pages(centre, &TBrowserWindow::pageShown);
        QTRY_COMPARE_WITH_TIMEOUT(pages.count(), 1, Slow);
        CLICK_AS_PERSON(test::find<QToolButton>(centre, QStringLiteral("_TemplateAdmin")));
        TfrmTemplateAdmin* w = centre->templateWindow();
        QVERIFY(w && w->isVisible());
        // The list is loaded after the click has returned, so a spy attached here still catches
        // the first signal.
        QSignalSpy listed(w, &TfrmTemplateAdmin::listed);
        QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, Slow);
        QCOMPARE(w->list()->topLevelItemCount(), 2);
        QCOMPARE(test::find<QLabel>(w, QStringLiteral("_Status"))->text(), QStringLiteral(" 共 2 项"));

        // an untouched new template asks; Yes stops at the name, No closes it
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_NewTemplate")));
        // This pointer is used for the rest of the test: later openings, for a new template or an
        // edit, are expected to show the same editor object again.
        TfrmTemplateModi* e = w->editor();
        QVERIFY(e && e->isVisible());
        QCOMPARE(e->windowTitle(), QStringLiteral("新建模版"));
        h.prompter.clear();
        // Answers have to be queued before the click, because the prompts are raised and answered
        // while it is handled. One Yes is enough for the two texts checked below.
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_Close")));
        // The extra parentheses keep the preprocessor from splitting the macro arguments at the
        // comma inside the braces.
        QCOMPARE(h.prompter.texts(), (QStringList{QStringLiteral("数据已被修改，是否保存?"), QStringLiteral("请输入模版名称.")}));
        QVERIFY(e->isVisible());
        h.prompter.clear();
        h.prompter.script({PromptAnswer::No});
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_Close")));
        QVERIFY(!e->isVisible());

        // a new one: preset address, the picture checks, a summary with a quote
        QTemporaryDir dir;
        QImage img(64, 32, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        QVERIFY(img.save(dir.filePath(QStringLiteral("title.png"))));
        const QString good = dir.filePath(QStringLiteral("title.png"));
        // Together with the next file this pins the limit: 500001 bytes must be refused for size,
        // 500000 must not. A limit of 500 * 1024 = 512000 would let this one through and fail the
        // test.
        const QString large = writeFile(dir, QStringLiteral("large.png"), QByteArray(500001, 'x'));
        const QString broken = writeFile(dir, QStringLiteral("broken.png"), QByteArray(500000, 'x'));
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_NewTemplate")));
        QVERIFY(e->isVisible());
        TYPE_AS_PERSON(test::find<QLineEdit>(e, QStringLiteral("_Name")), QStringLiteral("促销'活动"));
        CHOOSE_FROM_MENU(test::find<QToolButton>(e, QStringLiteral("_UrlPresets")), QStringLiteral("文章样式链接地址(tplArticle)"));
        QCOMPARE(test::find<QLineEdit>(e, QStringLiteral("_Url"))->text(), QStringLiteral("http://域名:端口/tpl/tplArticle.aspx?id=%s"));
        QString next;
        // Stands in for the file dialog. The lambda holds next by reference, so assigning next
        // decides what the following click on the button picks. It must not be called after this
        // slot returns, when next is gone.
        e->choosePictureFile = [&next](QWidget*) { return next; };
        auto* choose = test::find<QPushButton>(e, QStringLiteral("_ChoosePicture"));
        h.prompter.clear();
        next = large;
        CLICK_AS_PERSON(choose);
        next = broken;   // 500000 bytes pass the size check, but are no picture
        CLICK_AS_PERSON(choose);
        QCOMPARE(h.prompter.texts(), (QStringList{QStringLiteral("图片过大,请选择500KB以下的图片"), QStringLiteral("图片格式不正确.")}));
        // Neither refused file may leave a path behind in the editor.
        QVERIFY(e->picturePath().isEmpty());
        next = good;
        CLICK_AS_PERSON(choose);
        QVERIFY(e->pictureWaiting());
        QVERIFY(!e->picture()->pixmap().isNull());
        QCOMPARE(e->picturePanel()->title(), QString());
        auto* summary = test::find<QPlainTextEdit>(e, QStringLiteral("_Summary"));
        QVERIFY(summary->isReadOnly());
        // The summary stays read-only until this box is ticked, so the tick has to come before the
        // typing.
        CLICK_AS_PERSON(test::find<QCheckBox>(e, QStringLiteral("_HasSummary")));
        QVERIFY(!summary->isReadOnly());
        TYPE_AS_PERSON(summary, QStringLiteral("全场'八折"));
        MainWindowHarness::shot(e, "server_template_editor");
        h.prompter.clear();
        QSignalSpy saved(e, &TfrmTemplateModi::saved);
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_Save")));
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, Slow);
        // The count only shows that the save ended; the signal's first argument tells whether it
        // succeeded.
        QCOMPARE(saved.at(0).at(0).toBool(), true);
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("保存完成,请确定")});
        QVERIFY(e->isVisible());   // "保存" keeps the dialog open
        QVERIFY(!e->pictureWaiting());
        const QString stored = e->picturePath();
        QVERIFY(!stored.isEmpty());
        // Inside an SQL literal a doubled quote stands for one, so '促销''活动' matches the name
        // 促销'活动. A count of 1 shows that name and summary were stored with a single quote, as
        // typed.
        QCOMPARE(scalar(QStringLiteral("select count(*) from wx_template where name='促销''活动' and pic_url='") + stored
                        + QStringLiteral("' and Description='全场''八折' and isDescription=1")),
                 qint64(1));
        h.prompter.clear();
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_Close")));
        QVERIFY(!e->isVisible());
        QCOMPARE(h.prompter.texts(), QStringList{});   // saved: nothing to ask
        QTRY_COMPARE_WITH_TIMEOUT(w->list()->topLevelItemCount(), 3, Slow);
        MainWindowHarness::shot(w, "server_templates");

        // editing it fetches the picture into TMP
        QTreeWidgetItem* added = rowWith(w->list(), 0, QStringLiteral("促销'活动"));
        QVERIFY(added);
        DOUBLE_CLICK_NODE(w->list(), added);
        QVERIFY(e->isVisible());
        QCOMPARE(e->windowTitle(), QStringLiteral("修改模版"));
        QSignalSpy fetched(e, &TfrmTemplateModi::pictureShown);
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, Slow);
        QCOMPARE(fetched.at(0).at(0).toBool(), true);
        QVERIFY(!e->picture()->pixmap().isNull());
        // section with -1 takes the part after the last slash, so a stored "a/b/c.png" would be
        // looked for as TMP/c.png.
        const QString local = QDir(App().ProgramFolder).filePath(QStringLiteral("TMP/") + stored.section(QLatin1Char('/'), -1));
        QVERIFY2(QFile::exists(local), qPrintable(local));
        // Showing the fetched picture must not count as a change, or closing would ask whether to
        // save.
        QVERIFY(!e->modified());
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_Close")));
        QVERIFY(!e->isVisible());

        // a stored path whose file name would leave TMP: refused, shown in the caption
        RemoteExec(QStringLiteral("update wx_template set pic_url='x/..' where name='新品推荐'"));
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_NewTemplate")));
        h.prompter.clear();
        h.prompter.script({PromptAnswer::No});
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_Close")));   // closed with OK: listed again
        // Column 1 holds the picture path. Waiting for the new value makes sure the double click
        // below opens the updated row.
        QTRY_VERIFY_WITH_TIMEOUT(rowWith(w->list(), 1, QStringLiteral("x/..")), Slow);
        h.prompter.clear();
        w->list()->clearSelection();
        DOUBLE_CLICK_NODE(w->list(), rowWith(w->list(), 0, QStringLiteral("新品推荐")));
        QSignalSpy refused(e, &TfrmTemplateModi::pictureShown);
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, Slow);
        QCOMPARE(refused.at(0).at(0).toBool(), false);
        QCOMPARE(h.prompter.texts(), QStringList{QStringLiteral("图片文件名无效: x/..")});
        QCOMPARE(e->picturePanel()->title(), QStringLiteral("x/.."));
        QVERIFY(e->picture()->pixmap().isNull());
        CLICK_AS_PERSON(test::find<QToolButton>(e, QStringLiteral("_Close")));

        // a template the data centre still uses: the question says how many records
        const qint64 users = scalar(QStringLiteral("select count(*) from CorpData where isdel=0 and uTemplate=1"));
        QVERIFY(users > 0);
        w->list()->clearSelection();
        QTreeWidgetItem* used = rowWith(w->list(), 0, QStringLiteral("月度工资单"));
        QVERIFY(used);
        w->list()->setCurrentItem(used);
        h.prompter.clear();
        h.prompter.script({PromptAnswer::No});
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_DeleteTemplate")));
        QTRY_COMPARE_WITH_TIMEOUT(h.prompter.texts(),
                                  QStringList{QStringLiteral("是否要删除: 月度工资单\r\n注意: 有 %1 条业务数据使用此模版, "
                                                             "删除后这些数据将不再有图文模版.").arg(users)},
                                  Slow);
        QCOMPARE(w->list()->topLevelItemCount(), 3);
        // two selected, not used: deleted after the several-rows question
        w->list()->clearSelection();
        // The selection was cleared just before, as 月度工资单 would otherwise still be selected and
        // the question would not speak of 2 items.
        rowWith(w->list(), 0, QStringLiteral("促销'活动"))->setSelected(true);
        rowWith(w->list(), 0, QStringLiteral("新品推荐"))->setSelected(true);
        h.prompter.clear();
        h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_DeleteTemplate")));
        QTRY_COMPARE_WITH_TIMEOUT(w->list()->topLevelItemCount(), 1, Slow);
        // value(0) yields an empty string when no prompt was recorded, so the check fails instead
        // of reading past the end.
        QVERIFY(h.prompter.texts().value(0).startsWith(QStringLiteral("是否要删除选中的 2 个项?")));
        // Counts in the table itself, since a shorter list alone would not prove that the rows are
        // gone: 3 - 2 = 1.
        QCOMPARE(scalar(QStringLiteral("select count(*) from wx_template")), qint64(1));

        // closing the manager loads the data centre's lookups (and page) again
        const int before = pages.count();
        CLICK_AS_PERSON(test::find<QToolButton>(w, QStringLiteral("_Exit")));
        QTRY_COMPARE_WITH_TIMEOUT(pages.count(), before + 1, Slow);
        centre->reject();
    }
};

QTEST_MAIN(TestUiTemplates)
#include "tst_ui_templates.moc"

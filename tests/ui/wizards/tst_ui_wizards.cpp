// The content wizard used as a person uses it: opened from its navigation
// node, a workbook typed in, columns chosen, the run started and cancelled,
// and the composer's list showing the result.
#include "UiHarness.h"

#include "AsPerson.h"
#include "Find.h"

#include "compose/Recipients.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"
#include "ui/compose/SendSMS.h"
#include "common/AppContext.h"
#include "MemberTreeFixture.h"
#include "ui/wizards/AttachmentGuide.h"
#include "ui/wizards/CustomGuide.h"
#include "ui/wizards/ExcelGuide.h"
#include "ui/wizards/PayslipGuide.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QDir>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <xlsxwriter.h>

using namespace tulvex;
using tulvex::test::find;
using tulvex::test::MainWindowHarness;

namespace {

// 姓名, 工资 (0.00), 奖金: 张三 twice, 李四 once, 王五 after an empty key.
QString WriteWorkbook(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("工资.xlsx"));
    lxw_workbook* wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "工资表");
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "0.00");
    const char* names[] = {"张三", "李四", "张三", "", "王五"};
    worksheet_write_string(ws, 0, 0, "姓名", nullptr);
    worksheet_write_string(ws, 0, 1, "工资", nullptr);
    worksheet_write_string(ws, 0, 2, "奖金", nullptr);
    for (int i = 0; i < 5; ++i) {
        if (*names[i])
            worksheet_write_string(ws, lxw_row_t(i + 1), 0, names[i], nullptr);
        worksheet_write_number(ws, lxw_row_t(i + 1), 1, 1000.5 + i, money);
        worksheet_write_number(ws, lxw_row_t(i + 1), 2, i, nullptr);
    }
    workbook_close(wb);
    return path;
}

// A workbook of text cells, row 1 first; empty texts are left out.
QString WriteTexts(const QTemporaryDir& dir, const QString& name, const QList<QStringList>& rows)
{
    const QString path = dir.filePath(name);
    lxw_workbook* wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "表");
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].isEmpty())
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), rows[r][c].toUtf8().constData(), nullptr);
    workbook_close(wb);
    return path;
}

// The stop button of the progress panel is pressed as soon as the run has
// started (the next turn of the event loop after the click that starts it).
void PressStopOnceRunning(QWidget* w)
{
    QMetaObject::invokeMethod(w, [w] {
        auto* stop = find<QPushButton>(w, "_Stop");
        if (stop->isVisible())
            test::ClickAsPerson(stop, __FILE__, __LINE__);
    }, Qt::QueuedConnection);
}

// The rows of the tests that run a wizard in both caption sets, once to its end and once stopped.
void CaptionsAndStop()
{
    QTest::addColumn<bool>("keepDesignTexts");
    QTest::addColumn<bool>("stop");
    QTest::newRow("English captions, run to its end") << false << false;
    QTest::newRow("design captions, stopped") << true << true;
}

using Rows = QList<std::pair<QString, QString>>;

struct Fixture {
    MainWindowHarness h;
    ui::TfrmSendSMS* c;
    QTemporaryDir dir;
    QString workbook = WriteWorkbook(dir);
    Fixture() : c(ui::TfrmSendSMS::createIn(h.window(), h.prompter))
    {
        c->RunInitTimer();
        ui::InstallExcelGuide(h.window(), h.prompter, c);
        ui::InstallPayslipGuide(h.window(), h.prompter, c);
        ui::InstallCustomGuide(h.window(), h.prompter, c);
        ui::InstallAttachmentGuide(h.window(), h.prompter, c);
        c->AddListItem(QStringLiteral("张三\t"));
        c->AddListItem(QStringLiteral("李四\t"));
        SetExtra(LocalDb(), c->pendingModel()->ids().first(), QStringLiteral("旧;"));
        c->GetSendSMSList();
    }
    QList<std::pair<QString, QString>> stored()
    {
        QList<std::pair<QString, QString>> out;
        for (const Recipient& r : LoadRecipients(LocalDb(), SmsConfig().uCurrentProject).pending)
            out.append({r.name, r.extra});
        return out;
    }
    QList<std::pair<QString, QString>> shown()
    {
        QList<std::pair<QString, QString>> out;
        for (const Recipient& r : c->pendingModel()->rows())
            out.append({r.name, r.extra});
        return out;
    }
    // Starts the run with the wizard's last click (its question answered Yes),
    // pressing stop at once when `stop`. A stopped run says nothing and leaves
    // the list with either nothing of the run or all of it; one run to its end
    // leaves `done`, stored and shown, and says `message`.
    void runAndCheck(ui::TWorkbookWizard* w, bool stop, const Rows& done, const QString& message)
    {
        const Rows before = stored();
        QSignalSpy ended(w, &ui::TWorkbookWizard::runFinished);
        h.prompter.script({PromptAnswer::Yes});
        if (stop)
            PressStopOnceRunning(w);
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QVERIFY2(ended.wait(10000), qPrintable(h.prompter.texts().join('|')));
        QVERIFY(!w->isVisible());
        QCOMPARE(ended.first().first().toBool(), !stop);
        if (stop) {
            QCOMPARE(h.prompter.texts().filter(message.left(4)).size(), 0);
            const Rows after = stored();
            QVERIFY(after == before || after == done);
            return;
        }
        QCOMPARE(stored(), done);
        QCOMPARE(shown(), done);
        QCOMPARE(h.prompter.texts().last(), message);
    }
    // A file of a few bytes in the fixture's folder; its path.
    QString file(const QString& name)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write("data");
        return QDir::toNativeSeparators(path);
    }
    // Opens the picture and file wizard from its node.
    ui::TfrmAttachmentGuide* attachmentGuide(const QStringList& files, const QString& folder)
    {
        if (!test::DoubleClickNode(h.window().tree(), h.node(QStringLiteral("图片&文件分配向导")), __FILE__, __LINE__))
            return nullptr;
        auto* w = MainWindowHarness::topLevel<ui::TfrmAttachmentGuide>(QStringLiteral("TfrmAttachmentGuide"));
        if (w) {
            w->chooseFiles = [files] { return files; };
            w->chooseFolder = [folder] { return folder; };
        }
        return w;
    }
    // Opens the custom-style wizard from its menu item and reads `file` at the file step.
    ui::TfrmExcelGuideCustom* customAtNameColumn(const QString& file)
    {
        if (!test::DoubleClickNode(h.window().tree(), h.node(QStringLiteral("Excel-自定义样式处理向导")), __FILE__,
                                   __LINE__))
            return nullptr;
        auto* w = MainWindowHarness::topLevel<ui::TfrmExcelGuideCustom>(QStringLiteral("TfrmExcelGuideCustom"));
        if (!w || !test::TypeAsPerson(find<QLineEdit>(w, "_FileName"), file, __FILE__, __LINE__) ||
            !test::ClickAsPerson(find<QPushButton>(w, "_Next"), __FILE__, __LINE__))
            return nullptr;
        return w;
    }
    // Opens the wizard from its node and walks to the preview with the list as source.
    ui::TfrmExcelGuide_SMS* toPreview(bool append)
    {
        if (!test::DoubleClickNode(h.window().tree(), h.node(QStringLiteral("Excel-内容分配向导")), __FILE__, __LINE__))
            return nullptr;
        auto* w = MainWindowHarness::topLevel<ui::TfrmExcelGuide_SMS>(QStringLiteral("TfrmExcelGuide_SMS"));
        if (!w)
            return nullptr;
        MainWindowHarness::shot(w, QStringLiteral("excel_guide_file"));
        if (!test::TypeAsPerson(find<QLineEdit>(w, "_FileName"), workbook, __FILE__, __LINE__) ||
            !test::ClickAsPerson(find<QPushButton>(w, "_Next"), __FILE__, __LINE__))
            return nullptr;
        MainWindowHarness::shot(w, QStringLiteral("excel_guide_mapping"));
        auto* source = find<QComboBox>(w, "_FromSource");
        source->setCurrentIndex(0);   // "待发列表", as chosen from the drop-down
        auto* taking = find<QListWidget>(w, "_ObjectField");
        taking->setCurrentRow(0);     // 姓名 leaves the columns taking part
        if (!test::ClickAsPerson(find<QPushButton>(w, "_LeftOne"), __FILE__, __LINE__))
            return nullptr;
        find<QComboBox>(w, "_Type")->setCurrentIndex(append ? 1 : 0);
        // numbers with two decimals: 1000.5 under "0.00" reads 1000.50, 0 under General stays 0
        if (!test::ClickAsPerson(find<QCheckBox>(w, "_chkdigitcount"), __FILE__, __LINE__))
            return nullptr;
        if (!test::ClickAsPerson(find<QPushButton>(w, "_Next"), __FILE__, __LINE__))
            return nullptr;
        MainWindowHarness::shot(w, QStringLiteral("excel_guide_preview"));
        return w;
    }
};

} // namespace

class TestUiWizards : public QObject {
    Q_OBJECT
private slots:
    void contentWizardToTheComposersList_data()
    {
        QTest::addColumn<bool>("append");
        QTest::addColumn<QString>("first");
        QTest::newRow("replace") << false << "工资:1000.50;奖金:0;工资:1002.50;奖金:2;";
        QTest::newRow("append") << true << "旧;工资:1000.50;奖金:0;工资:1002.50;奖金:2;";
    }
    void contentWizardToTheComposersList()
    {
        QFETCH(bool, append);
        QFETCH(QString, first);
        Fixture f;
        ui::TfrmExcelGuide_SMS* w = f.toPreview(append);
        QVERIFY(w);
        QCOMPARE(find<QComboBox>(w, "_Sheet")->currentText(), QStringLiteral("工资表"));
        QCOMPARE(find<QPlainTextEdit>(w, "_Preview")->toPlainText(), QStringLiteral("工资:1000.50;奖金:0;"));
        QSignalSpy ended(w, &ui::TfrmExcelGuide_SMS::runFinished);
        f.h.prompter.script({PromptAnswer::Yes, PromptAnswer::Ok});
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), true);
        const QList<std::pair<QString, QString>> expected = {{"张三", first}, {"李四", "工资:1001.50;奖金:1;"}};
        QCOMPARE(f.stored(), expected);
        QCOMPARE(f.shown(), expected);   // the composer's list shows what is stored
        QVERIFY(f.h.prompter.texts().last().startsWith(QStringLiteral("已完成Excel文件内容的分配")));
        QVERIFY(!w->isVisible());
    }

    // Cancel means cancelled: the window closes, no completion message comes,
    // and the list holds either nothing of the run or all of it, never a part.
    void cancelledRunSaysNothing()
    {
        Fixture f;
        ui::TfrmExcelGuide_SMS* w = f.toPreview(false);
        QVERIFY(w);
        const auto before = f.stored();
        const QList<std::pair<QString, QString>> done = {{"张三", "工资:1000.50;奖金:0;工资:1002.50;奖金:2;"},
                                                         {"李四", "工资:1001.50;奖金:1;"}};
        QSignalSpy ended(w, &ui::TfrmExcelGuide_SMS::runFinished);
        f.h.prompter.script({PromptAnswer::Yes});
        PressStopOnceRunning(w);
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), false);
        QVERIFY(!w->isVisible());
        QCOMPARE(f.h.prompter.texts().filter(QStringLiteral("已完成")).size(), 0);
        const auto after = f.stored();
        QVERIFY2(after == before || after == done, qPrintable(after.first().second));
    }

    // Every row down to the first empty column 1 becomes a new recipient, also
    // for names already on the list, with its columns as extra content.
    void payslipWizardToTheComposersList()
    {
        Fixture f;
        DOUBLE_CLICK_NODE(f.h.window().tree(), f.h.node(QStringLiteral("Excel-工资条处理向导")));
        auto* w = MainWindowHarness::topLevel<ui::TfrmExcelGuide_SMS_Pay>(QStringLiteral("TfrmExcelGuide_SMS_Pay"));
        QVERIFY(w);
        MainWindowHarness::shot(w, QStringLiteral("payslip_guide_file"));
        TYPE_AS_PERSON(find<QLineEdit>(w, "_FileName"), f.workbook);
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        MainWindowHarness::shot(w, QStringLiteral("payslip_guide_mapping"));
        QCOMPARE(find<QComboBox>(w, "_ExcelColumnField")->currentText(), QStringLiteral("第1列.姓名"));
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        MainWindowHarness::shot(w, QStringLiteral("payslip_guide_preview"));
        QSignalSpy ended(w, &ui::TfrmExcelGuide_SMS_Pay::runFinished);
        f.h.prompter.script({PromptAnswer::Yes, PromptAnswer::Ok});
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), true);
        const auto slip = [](const char* name, const char* pay, const char* bonus) {
            return QStringLiteral("姓名:%1\r\n工资:%2\r\n奖金:%3\r\n")
                .arg(QString::fromUtf8(name), QString::fromLatin1(pay), QString::fromLatin1(bonus));
        };
        const QList<std::pair<QString, QString>> expected = {{"张三", "旧;"},
                                                             {"李四", ""},
                                                             {"张三", slip("张三", "1000.5", "0")},
                                                             {"李四", slip("李四", "1001.5", "1")},
                                                             {"张三", slip("张三", "1002.5", "2")}};
        QCOMPARE(f.stored(), expected);
        QCOMPARE(f.shown(), expected);
        QVERIFY(f.h.prompter.texts().last().startsWith(QStringLiteral("完成处理，请确认.")));
    }

    // The data-import mode of public data: no name column, so every row's name
    // is empty, and the rows go to the import instead of the recipient list.
    void payslipWizardImportsPublicData()
    {
        Fixture f;
        auto* w = new ui::TfrmExcelGuide_SMS_Pay(f.h.prompter, f.c, &f.h.window());
        QList<wizards::Payslip> received;
        w->onImportRows = [&](const QList<wizards::Payslip>& rows) { received = rows; };
        w->showGuide(7810, QStringLiteral("Excel-数据处理向导"));
        QVERIFY(!find<QComboBox>(w, "_ExcelColumnField")->isVisible());
        TYPE_AS_PERSON(find<QLineEdit>(w, "_FileName"), f.workbook);
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        const auto before = f.stored();
        QSignalSpy ended(w, &ui::TfrmExcelGuide_SMS_Pay::runFinished);
        f.h.prompter.script({PromptAnswer::Yes, PromptAnswer::Ok});
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QVERIFY(ended.wait(10000));
        QCOMPARE(received.size(), 3);
        for (const wizards::Payslip& p : received)
            QCOMPARE(p.name, QString());
        QCOMPARE(received[1].text, QStringLiteral("姓名:李四\r\n工资:1001.5\r\n奖金:1\r\n"));
        QCOMPARE(f.stored(), before);
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("完成处理，请确认."));
    }

    // The custom-style wizard: the file step reads the titles, the name column
    // is chosen, and every row down to the first empty column 1 becomes a new
    // recipient with its whole row as a field list. Stopped, it says nothing and
    // leaves the list with either nothing of the run or all of it.
    void customWizardToTheComposersList_data()
    {
        CaptionsAndStop();
    }
    void customWizardToTheComposersList()
    {
        QFETCH(bool, keepDesignTexts);
        QFETCH(bool, stop);
        Fixture f;
        App().KeepDesignTexts = keepDesignTexts;
        QVERIFY(f.h.trigger(QStringLiteral("NGuideCustom")));
        auto* w = MainWindowHarness::topLevel<ui::TfrmExcelGuideCustom>(QStringLiteral("TfrmExcelGuideCustom"));
        QVERIFY(w);
        App().KeepDesignTexts = false;
        QCOMPARE(w->findChild<QGroupBox*>()->title(), keepDesignTexts
                                                          ? QStringLiteral("(1)选择Excel文件")
                                                          : QStringLiteral("(1)Define Excel recipient name and e-mail address"));
        QCOMPARE(find<QPushButton>(w, "_Pre")->isEnabled(), false);
        MainWindowHarness::shot(w, keepDesignTexts ? QStringLiteral("custom_guide_file") : QStringLiteral("custom_guide_file_en"));
        TYPE_AS_PERSON(find<QLineEdit>(w, "_FileName"), f.workbook);
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        auto* names = find<QComboBox>(w, "_ExcelColumnField");
        QCOMPARE(find<QComboBox>(w, "_Sheet")->currentText(), QStringLiteral("工资表"));
        QCOMPARE(names->count(), 3);
        QCOMPARE(names->itemText(1), QStringLiteral("第2列.工资"));
        QCOMPARE(find<QPushButton>(w, "_Next")->text(), QStringLiteral("下一步(&N)"));
        QVERIFY(!find<QSpinBox>(w, "_digitcount")->isEnabled());
        MainWindowHarness::shot(w, QStringLiteral("custom_guide_name_column"));
        // no name column chosen yet
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("请先选择\"收信人名称所在列\""));
        names->setCurrentIndex(0);   // "第1列.姓名", as chosen from the drop-down
        CLICK_AS_PERSON(find<QCheckBox>(w, "_chkdigitcount"));
        QVERIFY(find<QSpinBox>(w, "_digitcount")->isEnabled());
        const auto before = f.stored();
        const auto list = [](const char* name, const char* pay, const char* bonus) {
            return QStringLiteral("{姓名}%1{/}{工资}%2{/}{奖金}%3{/}")
                .arg(QString::fromUtf8(name), QString::fromLatin1(pay), QString::fromLatin1(bonus));
        };
        QList<std::pair<QString, QString>> done = before;
        done << std::pair{QStringLiteral("张三"), list("张三", "1000.50", "0")}
             << std::pair{QStringLiteral("李四"), list("李四", "1001.50", "1")}
             << std::pair{QStringLiteral("张三"), list("张三", "1002.50", "2")};
        f.runAndCheck(w, stop, done, QStringLiteral("处理完毕,(共生成 3  份工资条)\r\n(可在切换到预览模式下查看处理效果)"));
        if (stop || QTest::currentTestFailed())
            return;
        // the new rows carry no number
        QCOMPARE(test::Scalar(f.h.db(), "select count(*) from SendSMS where ifnull(PhoneNumber,'')<>''").toInt(), 0);
    }

    // The picture and file wizard with the composer's list as source: files
    // added one by one and by folder, ticked, matched by "包含" and appended
    // after the extra content the recipients had. Stopped, it says nothing and
    // leaves the list with either nothing of the run or all of it.
    void attachmentWizardFromTheList_data()
    {
        CaptionsAndStop();
    }
    void attachmentWizardFromTheList()
    {
        QFETCH(bool, keepDesignTexts);
        QFETCH(bool, stop);
        Fixture f;
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(4);   // a file message: the wizard hands out files
        const QString zs = f.file("p/张三.txt"), ls = f.file("p/李四.pdf");
        const QString zs2 = f.file("p/more/张三-2024.txt"), ww = f.file("p/more/王五.txt");
        App().KeepDesignTexts = keepDesignTexts;
        ui::TfrmAttachmentGuide* w = f.attachmentGuide({zs, ls}, f.dir.filePath("p/more"));
        App().KeepDesignTexts = false;
        QVERIFY(w);
        auto* add = find<QToolButton>(w, "RzButton2");
        QCOMPARE(add->text(), QStringLiteral("添加文件(&S)..."));
        QCOMPARE(find<QPushButton>(w, "_SelectAll")->text(), keepDesignTexts ? QStringLiteral("全选(&S)") : QStringLiteral("Select All"));
        auto* compare = find<QComboBox>(w, "_IF");
        QCOMPARE(compare->count(), 5);
        QCOMPARE(compare->itemText(1), keepDesignTexts ? QStringLiteral("包含") : QStringLiteral("Contain"));
        QCOMPARE(find<QComboBox>(w, "_FromSource")->currentText(),
                 keepDesignTexts ? QStringLiteral("成员列表") : QStringLiteral("Address Book"));
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("请添加文件."));
        CLICK_AS_PERSON(add);
        auto* caption = find<QLabel>(w, "_FilesCaption");
        QCOMPARE(caption->text(), QStringLiteral("请选择参与分配的文件::(2)"));
        CHOOSE_FROM_MENU(add, keepDesignTexts ? QStringLiteral("添加指定目录中的所有文件...")
                                              : QStringLiteral("Add all the files in the specified directory ..."));
        QCOMPARE(caption->text(), QStringLiteral("请选择参与分配的文件:(4)"));
        auto* files = find<QTreeWidget>(w, "_AttachmentFile");
        QCOMPARE(files->topLevelItem(0)->text(2), QStringLiteral("0.00KB"));
        QCOMPARE(files->topLevelItem(3)->text(1), ww);
        MainWindowHarness::shot(w, keepDesignTexts ? QStringLiteral("attachment_guide_files") : QStringLiteral("attachment_guide_files_en"));
        CLICK_AS_PERSON(find<QPushButton>(w, "_UnselectAll"));
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("请选择参与分配的文件:"));
        CLICK_AS_PERSON(find<QPushButton>(w, "_SelectAll"));
        files->topLevelItem(3)->setCheckState(0, Qt::Unchecked);   // 王五.txt stays out
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QCOMPARE(find<QTreeWidget>(w, "_ListView")->topLevelItemCount(), 3);
        QCOMPARE(find<QLabel>(w, "_ListCaption")->text(), QStringLiteral("参与分配的文件::(3)"));
        QCOMPARE(find<QPushButton>(w, "_Next")->text(), QStringLiteral("完成"));
        find<QComboBox>(w, "_FromSource")->setCurrentIndex(0);   // the composer's list, as chosen from the drop-down
        QCOMPARE(find<QComboBox>(w, "_Type")->currentText(), QStringLiteral("追加"));
        compare->setCurrentIndex(1);                              // "包含"
        MainWindowHarness::shot(w, keepDesignTexts ? QStringLiteral("attachment_guide_mapping") : QStringLiteral("attachment_guide_mapping_en"));
        const QList<std::pair<QString, QString>> done = {
            {"张三", "旧;\r\n<file>" + zs + "</file>\r\n<file>" + zs2 + "</file>"}, {"李四", "<file>" + ls + "</file>"}};
        f.runAndCheck(w, stop, done, QStringLiteral("已完成分配，请确认"));
    }

    // The member tree as source, chosen in the window: the unsent recipients
    // go first (after the question), the restriction picks members or
    // departments, and a member not yet on the list is added with its picture.
    void attachmentWizardFromTheMemberTree_data()
    {
        QTest::addColumn<int>("restriction");
        QTest::addColumn<bool>("emptyList");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("members") << 0 << true << QStringList{"张三=张三.png", "li Si=li Si.png"};
        QTest::newRow("departments") << 1 << true << QStringList{"销售部=销售部.png"};
        QTest::newRow("the list kept") << 0 << false << QStringList{"张三=旧;", "李四="};
    }
    void attachmentWizardFromTheMemberTree()
    {
        QFETCH(int, restriction);
        QFETCH(bool, emptyList);
        QFETCH(QStringList, stored);
        Fixture f;
        const auto tree = test::SampleMemberTree();
        f.c->memberTree = [tree] { return tree; };
        f.c->setChannel(SendChannel::WeCom);
        f.c->NewSMS(3);
        find<QComboBox>(f.c, "cmbImageType")->setCurrentIndex(2);   // wizard pictures
        QStringList pictures;
        for (const char* name : {"张三.png", "li Si.png", "销售部.png", "李四.png"})
            pictures << f.file(QStringLiteral("pics/") + QString::fromUtf8(name));
        ui::TfrmAttachmentGuide* w = f.attachmentGuide(pictures, {});
        QVERIFY(w);
        QCOMPARE(find<QToolButton>(w, "RzButton2")->text(), QStringLiteral("添加图片(&S)..."));
        CLICK_AS_PERSON(find<QToolButton>(w, "RzButton2"));
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QCOMPARE(find<QLabel>(w, "RzLabel6")->text(), QStringLiteral("限定"));
        find<QComboBox>(w, "_Type")->setCurrentIndex(restriction);   // as chosen from the drop-down
        QSignalSpy ended(w, &ui::TfrmAttachmentGuide::runFinished);
        f.h.prompter.script({PromptAnswer::Yes, emptyList ? PromptAnswer::Yes : PromptAnswer::No});
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QCOMPARE(f.h.prompter.texts().last(), QStringLiteral("选择来源为[成员列表]时，必须先清空[待发列表]，是否清空？"));
        if (emptyList) {
            QVERIFY(ended.wait(10000));
            QCOMPARE(ended.first().first().toBool(), true);
        } else {
            QVERIFY(w->isVisible());   // the window stays for another choice
        }
        QList<std::pair<QString, QString>> expected;
        for (const QString& s : stored) {
            const QString file = s.section('=', 1);
            expected.append({s.section('=', 0, 0), file.endsWith(".png") ? "<image>" + QDir::toNativeSeparators(f.dir.filePath("pics/" + file)) + "</image>" : file});
        }
        QCOMPARE(f.stored(), expected);
        QCOMPARE(f.shown(), expected);
    }

    // An error cell stops the run: the error is shown with the cell and the
    // reason, nothing is written, and the window stays for another try. The
    // workbook comes from a real spreadsheet program (E3 holds #DIV/0!).
    void errorCellStopsTheRun_data()
    {
        QTest::addColumn<QString>("wizard");
        QTest::newRow("custom style") << "custom";
        QTest::newRow("payslip") << "payslip";
    }
    void errorCellStopsTheRun()
    {
        QFETCH(QString, wizard);
        Fixture f;
        const QString office = QString::fromUtf8(SHEET_FIXTURES) + QStringLiteral("/office.xlsx");
        ui::TWorkbookWizard* w = nullptr;
        if (wizard == "custom") {
            auto* custom = f.customAtNameColumn(office);
            QVERIFY(custom);
            find<QComboBox>(custom, "_ExcelColumnField")->setCurrentIndex(0);   // as chosen from the drop-down
            w = custom;
        } else {
            DOUBLE_CLICK_NODE(f.h.window().tree(), f.h.node(QStringLiteral("Excel-工资条处理向导")));
            w = MainWindowHarness::topLevel<ui::TfrmExcelGuide_SMS_Pay>(QStringLiteral("TfrmExcelGuide_SMS_Pay"));
            QVERIFY(w);
            TYPE_AS_PERSON(find<QLineEdit>(w, "_FileName"), office);
            CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
            CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        }
        const auto before = f.stored();
        QSignalSpy ended(w, &ui::TWorkbookWizard::runFinished);
        f.h.prompter.script({PromptAnswer::Yes});
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), false);
        const test::ScriptedPrompter::Seen last = f.h.prompter.seen.last();
        QCOMPARE(last.kind, PromptKind::Error);
        QVERIFY2(last.text.startsWith(QStringLiteral("Cell E3 holds the error value #DIV/0!")), qPrintable(last.text));
        QVERIFY(last.text.endsWith(QStringLiteral("原因：Excel文档内容中含有错误的计算公式或值 如 N/A、#DIV,请更正.")));
        QCOMPARE(f.stored(), before);
        QVERIFY(w->isVisible());
        QVERIFY(find<QPushButton>(w, "_Next")->isEnabled());
    }

    void customWizardFileChecks_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("warning");
        QTest::newRow("two columns titled alike")
            << QList<QStringList>{{"a", "b", "a"}, {"1", "2", "3"}} << "标题名不能重复,请检查一下Excel内容.重复值:a";
        QTest::newRow("no title in A1")
            << QList<QStringList>{{"", "b"}, {"1", "2"}} << "标题行:第1行第1列不能为空,请检查Excel内容.";
    }
    void customWizardFileChecks()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, warning);
        Fixture f;
        ui::TfrmExcelGuideCustom* w = f.customAtNameColumn(WriteTexts(f.dir, QStringLiteral("t.xlsx"), rows));
        QVERIFY(w);
        QCOMPARE(f.h.prompter.texts().last(), warning);
        QCOMPARE(find<QPushButton>(w, "_Pre")->isEnabled(), false);   // still on the file step
    }

    void fileChecks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("warning");
        QTest::newRow("missing") << "/nonexistent/a.xlsx" << "未找到文件.";
        QTest::newRow("not an Excel name") << "names.txt" << "非Excel格式文件.";
        QTest::newRow("damaged") << "damaged.xls" << "无法打开Xls文件，请检查是否已经安装Excell软件.信息:";
    }
    void fileChecks()
    {
        QFETCH(QString, file);
        QFETCH(QString, warning);
        Fixture f;
        QString path = file;
        if (!file.startsWith('/')) {
            path = f.dir.filePath(file);
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("not a workbook");
        }
        DOUBLE_CLICK_NODE(f.h.window().tree(), f.h.node(QStringLiteral("Excel-内容分配向导")));
        auto* w = MainWindowHarness::topLevel<ui::TfrmExcelGuide_SMS>(QStringLiteral("TfrmExcelGuide_SMS"));
        QVERIFY(w);
        f.h.prompter.script({PromptAnswer::Ok});
        TYPE_AS_PERSON(find<QLineEdit>(w, "_FileName"), path);
        CLICK_AS_PERSON(find<QPushButton>(w, "_Next"));
        QVERIFY2(f.h.prompter.texts().last().startsWith(warning), qPrintable(f.h.prompter.texts().last()));
        QCOMPARE(find<QPushButton>(w, "_Pre")->isEnabled(), false);   // still on the file step
    }
};

QTEST_MAIN(TestUiWizards)
#include "tst_ui_wizards.moc"

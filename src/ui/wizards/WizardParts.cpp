#include "ui/wizards/WizardParts.h"

#include "common/Error.h"
#include "common/OffThread.h"
#include "compose/Messages.h"
#include "compose/SmsConfig.h"
#include "store/Database.h"
#include "store/Text.h"
#include "ui/app/PromptGuard.h"
#include "ui/compose/SendSMS.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace tulvex::ui {

namespace {

QPushButton* Button(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

} // namespace

WorkbookFilePage AddFilePage(QStackedWidget* pages, const QString& about, const std::function<QString()>* choose,
                             const QString& filterName)
{
    WorkbookFilePage f;
    auto* page = new QWidget(pages);
    auto* layout = new QVBoxLayout(page);
    auto* box = new QGroupBox(QStringLiteral("(1)选择Excel文件"), page);
    f.box = box;
    auto* row = new QHBoxLayout(box);
    f.fileName = new QLineEdit(box);
    f.fileName->setObjectName(QStringLiteral("_FileName"));
    auto* browse = Button(QStringLiteral("_Browse"), QStringLiteral("浏览(&B)..."), box);
    row->addWidget(new QLabel(QStringLiteral("Excel文件:"), box));
    row->addWidget(f.fileName, 1);
    row->addWidget(browse);
    layout->addWidget(box);
    f.about = new QLabel(about, page);
    f.about->setObjectName(QStringLiteral("_Memo"));
    f.about->setWordWrap(true);
    layout->addWidget(f.about);
    layout->addStretch(1);
    pages->addWidget(page);
    QLineEdit* edit = f.fileName;
    QObject::connect(browse, &QPushButton::clicked, page, [edit, choose, page, filterName] {
        const QString file = choose && *choose
                                 ? (*choose)()
                                 : QFileDialog::getOpenFileName(page, QString(), QString(),
                                                                filterName + QStringLiteral("(*.xls,*.xlsx) (*.xls *.xlsx)"));
        if (!file.isEmpty())
            edit->setText(file);
    });
    return f;
}

void ColumnLists::fill(const QList<wizards::Column>& columns,
                       const std::function<QString(const wizards::Column&)>& text) const
{
    leftOut->clear();
    taking->clear();
    for (const wizards::Column& c : columns) {
        auto* item = new QListWidgetItem(text(c));
        item->setData(Qt::UserRole, c.number);
        taking->addItem(item);
    }
}

QList<wizards::Column> ColumnLists::chosen(const QList<wizards::Column>& columns) const
{
    QList<wizards::Column> out;
    for (int i = 0; i < taking->count(); ++i) {
        const int number = taking->item(i)->data(Qt::UserRole).toInt();
        for (const wizards::Column& c : columns)
            if (c.number == number)
                out.append(c);
    }
    return out;
}

ColumnLists AddColumnLists(QWidget* page, QGridLayout* grid, int row, const QString& takingCaption, bool allButtons)
{
    ColumnLists l;
    l.leftOut = new QListWidget(page);
    l.leftOut->setObjectName(QStringLiteral("_ExcelSourceField"));
    l.taking = new QListWidget(page);
    l.taking->setObjectName(QStringLiteral("_ObjectField"));
    QListWidget* left = l.leftOut;
    QListWidget* taking = l.taking;
    const auto move = [](QListWidget* from, QListWidget* to, bool all) {
        QList<QListWidgetItem*> items;
        for (int i = 0; i < from->count(); ++i)
            if (all || from->item(i)->isSelected())
                items.append(from->item(i));
        for (QListWidgetItem* item : items)
            to->addItem(from->takeItem(from->row(item)));
    };
    const auto shift = [taking](int step) {
        const int at = taking->currentRow();
        if (at < 0 || at + step < 0 || at + step >= taking->count())
            return;
        taking->insertItem(at + step, taking->takeItem(at));
        taking->setCurrentRow(at + step);
    };
    struct Move {
        const char* name;
        const char* text;
        std::function<void()> act;
    };
    QList<Move> moves = {{"_RightOne", "选中右移", [=] { move(left, taking, false); }},
                         {"_LeftOne", "选中左移", [=] { move(taking, left, false); }}};
    if (allButtons) {
        moves.insert(1, {"_RightAll", "全部右移", [=] { move(left, taking, true); }});
        moves.append({"_LeftAll", "全部左移", [=] { move(taking, left, true); }});
        moves.append({"_Up", "上移", [=] { shift(-1); }});
        moves.append({"_Down", "下移", [=] { shift(1); }});
    }
    auto* buttons = new QVBoxLayout;
    for (const Move& m : moves) {
        auto* b = Button(QString::fromLatin1(m.name), QString::fromUtf8(m.text), page);
        QObject::connect(b, &QPushButton::clicked, page, m.act);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    QObject::connect(left, &QListWidget::itemDoubleClicked, page, [=] { move(left, taking, false); });
    QObject::connect(taking, &QListWidget::itemDoubleClicked, page, [=] { move(taking, left, false); });
    auto* leftBox = new QVBoxLayout;
    leftBox->addWidget(new QLabel(QStringLiteral("Excel字段"), page));
    leftBox->addWidget(left);
    auto* rightBox = new QVBoxLayout;
    rightBox->addWidget(new QLabel(takingCaption, page));
    rightBox->addWidget(taking);
    grid->addLayout(leftBox, row, 0);
    grid->addLayout(buttons, row, 1);
    grid->addLayout(rightBox, row, 2);
    return l;
}

wizards::TextStyle TextOptions::textStyle() const
{
    return {style->currentIndex(), separator->currentText(), {decimalsOn->isChecked(), decimals->value()},
            zero->isChecked()};
}

void TextOptions::reset(const QString& separatorItem) const
{
    type->setCurrentIndex(0);
    style->setCurrentIndex(0);
    separator->setCurrentText(separatorItem);
    decimalsOn->setChecked(false);
    decimals->setEnabled(false);
    zero->setChecked(false);
}

TextOptions AddTextOptions(QWidget* page, QGridLayout* grid, int row, const QStringList& types, int styles)
{
    TextOptions o;
    const auto named = [](auto* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    o.typeLabel = new QLabel(QStringLiteral("替换方式"), page);
    o.type = named(new QComboBox(page), "_Type");
    o.type->addItems(types);
    o.style = named(new QComboBox(page), "_FormatStyle");
    o.style->addItems(wizards::StyleItems().mid(0, styles));
    o.separator = named(new QComboBox(page), "_FormatStyleStr");
    o.separator->setEditable(true);
    o.separator->addItems(wizards::SeparatorItems());
    o.decimalsOn = named(new QCheckBox(QStringLiteral("值为数值时,保留小数:"), page), "_chkdigitcount");
    o.decimals = named(new QSpinBox(page), "_digitcount");
    o.decimals->setRange(0, 6);
    o.decimals->setValue(2);
    o.zero = named(new QCheckBox(QStringLiteral("去除值为空或零字段"), page), "_chkZero");
    QObject::connect(o.decimalsOn, &QCheckBox::toggled, o.decimals, &QSpinBox::setEnabled);
    auto* digits = new QHBoxLayout;
    digits->addWidget(o.decimalsOn);
    digits->addWidget(o.decimals);
    digits->addWidget(o.zero);
    digits->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow(o.typeLabel, o.type);
    form->addRow(QStringLiteral("标题与数据样式:"), o.style);
    form->addRow(QStringLiteral("分隔符"), o.separator);
    form->addRow(digits);
    grid->addLayout(form, row, 0, 1, 3);
    return o;
}

QPlainTextEdit* AddPreviewPage(QStackedWidget* pages, const QString& caption)
{
    auto* page = new QWidget(pages);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(caption, page));
    auto* preview = new QPlainTextEdit(page);
    preview->setObjectName(QStringLiteral("_Preview"));
    preview->setReadOnly(true);
    layout->addWidget(preview, 1);
    pages->addWidget(page);
    return preview;
}

void WizardButtons::enable(bool on, bool preToo) const
{
    pre->setEnabled(on && preToo);
    next->setEnabled(on);
    cancel->setEnabled(on);
}

WizardButtons AddWizardButtons(QWidget* window)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    WizardButtons b{Button(QStringLiteral("_Pre"), QStringLiteral("上一步(&B)"), window),
                    Button(QStringLiteral("_Next"), QStringLiteral("下一步(&N)"), window),
                    Button(QStringLiteral("_Cancel"), QStringLiteral("取消(&C)"), window)};
    row->addWidget(b.pre);
    row->addWidget(b.next);
    row->addWidget(b.cancel);
    if (auto* box = qobject_cast<QBoxLayout*>(window->layout()))
        box->addLayout(row);
    return b;
}

ProgressPanel AddProgressPanel(QWidget* window)
{
    ProgressPanel p;
    p.panel = new QWidget(window);
    p.panel->setObjectName(QStringLiteral("_ProgressPanel"));
    auto* row = new QHBoxLayout(p.panel);
    p.text = new QLabel(p.panel);
    p.text->setObjectName(QStringLiteral("_ProgressText"));
    p.bar = new QProgressBar(p.panel);
    p.bar->setObjectName(QStringLiteral("_Progress"));
    p.stop = Button(QStringLiteral("_Stop"), QStringLiteral("取消"), p.panel);
    row->addWidget(p.text, 1);
    row->addWidget(p.bar, 1);
    row->addWidget(p.stop);
    if (window->layout())
        window->layout()->addWidget(p.panel);
    p.panel->hide();
    return p;
}

std::optional<sheets::Sheet> OpenWorkbook(Prompter& prompter, QLineEdit* fileName, const QString& errorCaption)
{
    const QString file = fileName->text().trimmed();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        prompter.warn(QStringLiteral("未找到文件."));
        fileName->setFocus();
        return std::nullopt;
    }
    const QString ext = QLatin1Char('.') + QFileInfo(file).suffix().toUpper();
    if (ext != QLatin1String(".XLS") && ext != QLatin1String(".XLSX")) {
        prompter.warn(QStringLiteral("非Excel格式文件."));
        fileName->setFocus();
        return std::nullopt;
    }
    try {
        return sheets::ReadActiveSheet(file);
    } catch (const Error& e) {
        prompter.show({PromptKind::Error,
                       QStringLiteral("无法打开Xls文件，请检查是否已经安装Excell软件.信息:") + ExcelErrorText(e.text()),
                       errorCaption, false});
        return std::nullopt;
    }
}

QPointer<QThread> StartWizardRun(QWidget* window, const ProgressPanel& progress,
                                 std::shared_ptr<std::atomic<bool>> stop,
                                 std::function<wizards::RunResult(const wizards::RunReport&)> work,
                                 std::function<void(const wizards::RunResult&, const QString& error)> done)
{
    progress.bar->setValue(0);
    progress.text->clear();
    progress.panel->show();
    QPointer<QProgressBar> bar(progress.bar);
    QPointer<QLabel> text(progress.text);
    struct Outcome {
        wizards::RunResult result;
        QString error;
    };
    return RunOffThread(
        window,
        [=] {
            wizards::RunReport report;
            report.cancel = stop.get();
            // the panel moves on the window's thread
            report.progress = [bar](int percent) {
                QMetaObject::invokeMethod(bar, [bar, percent] {
                    if (bar)
                        bar->setValue(percent);
                }, Qt::QueuedConnection);
            };
            report.status = [text](const QString& line) {
                QMetaObject::invokeMethod(text, [text, line] {
                    if (text)
                        text->setText(line);
                }, Qt::QueuedConnection);
            };
            Outcome outcome;
            try {
                outcome.result = work(report);
            } catch (const Error& e) {
                outcome.error = e.text();
            }
            return outcome;
        },
        AfterPrompts(window, [done](const Outcome& outcome) { done(outcome.result, outcome.error); }));
}

TWorkbookWizard::TWorkbookWizard(Prompter& prompter, TfrmSendSMS* composer, const QString& name, QWidget* parent)
    : QDialog(parent), prompter_(prompter), composer_(composer)
{
    setObjectName(name);
    setModal(true);
    resize(720, 520);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_, 1);
}

TWorkbookWizard::~TWorkbookWizard()
{
    if (stop_)
        stop_->store(true);
    if (worker_)
        worker_->wait();
}

void TWorkbookWizard::addControls()
{
    progress_ = AddProgressPanel(this);
    buttons_ = AddWizardButtons(this);
    connect(progress_.stop, &QPushButton::clicked, this, [this] {
        if (stop_)
            stop_->store(true);
        buttons_.enable(true, step_ > 0);
        progress_.panel->hide();
        hide();
    });
    connect(buttons_.pre, &QPushButton::clicked, this, [this] { showStep(step_ == pages_->count() - 1 ? step_ - 1 : 0); });
    connect(buttons_.next, &QPushButton::clicked, this, [this] { nextClick(); });
    connect(buttons_.cancel, &QPushButton::clicked, this, &QDialog::hide);
}

void TWorkbookWizard::showStep(int step)
{
    step_ = step;
    pages_->setCurrentIndex(step);
    buttons_.pre->setEnabled(step > 0);
    buttons_.next->setText(finishOnLastPage_ && step == pages_->count() - 1 ? QStringLiteral("完成")
                                                                            : QStringLiteral("下一步(&N)"));
}

void TWorkbookWizard::startWork(std::function<wizards::RunResult(const wizards::RunReport&)> work,
                                std::function<void(const wizards::RunResult&, const QString& error)> done)
{
    if (composer_ && composer_->previewOn())
        composer_->leavePreview();
    buttons_.enable(false, false);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    worker_ = StartWizardRun(this, progress_, stop_, std::move(work), std::move(done));
}

bool TWorkbookWizard::stoppedOrFailed(const wizards::RunResult& result, const QString& error, bool listChanged)
{
    worker_ = nullptr;
    buttons_.enable(true, true);
    progress_.panel->hide();
    const bool stopped = result.cancelled || (stop_ && stop_->load());
    if (!stopped && error.isEmpty())
        return false;
    if (!stopped)
        prompter_.show({PromptKind::Error, error, ErrorCaption(), false});
    else if (!result.cancelled && error.isEmpty() && listChanged && composer_)
        composer_->GetSendSMSList();
    emit runFinished(false);
    return true;
}

QString ColumnItemText(const wizards::Column& c)
{
    return QStringLiteral("第%1列.").arg(c.number) + c.title;
}

void AddExtraKeyword(TfrmSendSMS* composer)
{
    if (!composer || composer->activeKind() != KindText || SmsConfig().uCurrentSendSMS_Content == 0)
        return;
    SmsMessage message = composer->messageFromControls();
    const QString text = wizards::WithExtraKeyword(message.content);
    if (text == message.content)
        return;
    message.content = text;
    SaveMessage(LocalDb(), SmsConfig(), message);
    composer->ShowSMS();
}

} // namespace tulvex::ui

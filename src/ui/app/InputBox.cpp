/*
 * Asks for one line of text in a dialog that can be used again for different questions. The caller
 * runs prepare() first, shows the dialog and reads text() after acceptance; confirm() judges the
 * answer by the options kept from the last prepare().
 */
#include "ui/app/InputBox.h"

#include "common/AppContext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmInputBox::TfrmInputBox(Prompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), prompter_(prompter),
      label_(new QLabel(QStringLiteral("名称:"), this)), edit_(new QLineEdit(this)),
      ok_(new QPushButton(QStringLiteral("确定"), this)), cancel_(new QPushButton(QStringLiteral("取消"), this))
{
    setObjectName(QStringLiteral("frmInputBox"));
    label_->setObjectName(QStringLiteral("_Label"));
    edit_->setObjectName(QStringLiteral("_Edit"));
    edit_->setMaxLength(36);
    edit_->setMinimumWidth(260);
    ok_->setObjectName(QStringLiteral("_OK"));
    cancel_->setObjectName(QStringLiteral("_Cancel"));
    ok_->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok_);
    row->addWidget(cancel_);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(18, 16, 18, 14);
    lay->setSpacing(8);
    lay->addWidget(label_);
    lay->addWidget(edit_);
    lay->addSpacing(6);
    lay->addLayout(row);
    connect(ok_, &QPushButton::clicked, this, &TfrmInputBox::confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The size is fixed from the texts set above and is at least 320 wide; a longer label given to
    // prepare() later does not widen the dialog.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

void TfrmInputBox::prepare(const QString& caption, const QString& label, const QString& preset)
{
    prepare(caption, label, preset, Options{});
}

void TfrmInputBox::prepare(const QString& caption, const QString& label, const QString& preset,
                           const Options& options)
{
    options_ = options;
    // The limit goes in before the preset, because setText() cuts a text to the limit in force at
    // that moment.
    edit_->setMaxLength(options.maxLength);
    setWindowTitle(caption);
    label_->setText(label);
    edit_->setText(preset);
    edit_->selectAll();
}

QString TfrmInputBox::text() const
{
    return edit_->text();
}

void TfrmInputBox::showEvent(QShowEvent* event)
{
    // Done on showing, so it replaces the label prepare() has just set; a question with isName off
    // keeps its own.
    if (!App().KeepDesignTexts) {
        if (options_.isName)
            label_->setText(QStringLiteral("Name:"));
        ok_->setText(QStringLiteral("OK"));
        cancel_->setText(QStringLiteral("Cancel"));
    }
    edit_->setFocus();
    edit_->selectAll();
    QDialog::showEvent(event);
}

void TfrmInputBox::confirm()
{
    // Only a text of no characters is refused; blanks pass.
    if (edit_->text().isEmpty() && !options_.allowEmpty) {
        prompter_.warn(label_->text() + QStringLiteral(" 不能为空."));
        edit_->setFocus();
        return;
    }
    accept();
}

} // namespace tulvex::ui

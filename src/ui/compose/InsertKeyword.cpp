/*
 * Lets the operator pick one entry from a fixed list and confirms it only when something is
 * picked. The caller fills the list with setKeywords before opening the dialog and reads chosen
 * after it is accepted. The confirm button goes through next, which keeps the dialog open while
 * nothing is chosen; cancel rejects at once.
 */
#include "ui/compose/InsertKeyword.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tulvex::ui {

TfrmInsertKeword::TfrmInsertKeword(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("TfrmInsertKeword"));
    setWindowTitle(QStringLiteral("插入自定义关键字"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("请选择要插入的关键字:"), this));
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("_ComboBox"));
    combo_->setEditable(false);
    combo_->setMinimumWidth(280);
    lay->addWidget(combo_);
    auto* note = new QLabel(QStringLiteral("注:自定义关键字由Excel-自定义样式向导产生"), this);
    note->setStyleSheet(QStringLiteral("color: gray;"));
    lay->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确认(&O)"), this);
    ok->setObjectName(QStringLiteral("_Next"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName(QStringLiteral("_Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TfrmInsertKeword::next);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmInsertKeword::setKeywords(const QStringList& keywords)
{
    combo_->clear();
    combo_->addItems(keywords);
    // addItems on an empty combo box selects the first entry. Taking the selection back makes the
    // operator choose, and a dialog opened again does not start with an earlier choice.
    combo_->setCurrentIndex(-1);
}

QString TfrmInsertKeword::chosen() const
{
    return combo_->currentIndex() < 0 ? QString() : combo_->currentText();
}

void TfrmInsertKeword::next()
{
    // An empty result means no selection (index -1) or an entry without text; either way the
    // dialog stays open.
    if (chosen().isEmpty()) {
        prompter_.warn(QStringLiteral("请选择要插入的关键字"));
        combo_->setFocus();
        return;
    }
    accept();
}

} // namespace tulvex::ui

/*
 * Builds the controls of the advanced options and writes each change to the parameter store as it
 * is made. The constructor sets ranges and defaults before it connects the signals, so building
 * the panel stores nothing. readParameters then puts the stored values into the controls, which
 * fires the same signals as an edit would. The flag reading_ tells the two apart, and store()
 * writes only while it is down.
 */
#include "ui/compose/SendOptionsPanel.h"

#include "store/NamedParameters.h"
#include "store/ParameterStore.h"
#include "ui/app/RunShowingError.h"
#include "ui/compose/ParameterFields.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace tulvex::ui {

SendOptionsPanel::SendOptionsPanel(Prompter& prompter, QWidget* parent) : QGroupBox(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("_PanelADV"));
    auto* adv = new QGridLayout(this);
    auto spin = [&](const char* name, int lo, int hi, int def) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QLatin1String(name));
        // The range comes before the value because a spin box clamps to its current range: 400 set
        // under the default 0 to 99 would become 99.
        s->setRange(lo, hi);
        s->setValue(def);
        return s;
    };
    nSleep_ = spin("_nSleep", 0, 3600, 0);
    chkAutoReSend_ = new QCheckBox(QStringLiteral("出错跳过-等待(秒):"), this);
    chkAutoReSend_->setObjectName(QStringLiteral("_chkAutoReSend"));
    autoReSendSec_ = spin("_AutoReSend_sec", 1, 9999, 10);
    // The box starts unticked and toggled fires only on a change, so the field's first state has
    // to be set by hand.
    autoReSendSec_->setEnabled(false);
    chkSplit_ = new QCheckBox(QStringLiteral("消息自动分拆(字):"), this);
    chkSplit_->setObjectName(QStringLiteral("_chkSplit"));
    splitSec_ = spin("_split_sec", 50, 9999, 400);
    splitSec_->setEnabled(false);
    chkSafe_ = new QCheckBox(QStringLiteral("保密消息"), this);
    chkSafe_->setObjectName(QStringLiteral("_chksafe"));
    chkSafe_->hide();
    chkBatch_ = new QCheckBox(QStringLiteral("合并发送"), this);
    chkBatch_->setObjectName(QStringLiteral("_chkBatch"));
    chkBatch_->setToolTip(QStringLiteral("消息中没有关键字、收信人没有附加内容时，每次调用最多发给1000个成员"));
    chkBatch_->hide();
    adv->addWidget(new QLabel(QStringLiteral("间隔发送时间(秒):"), this), 0, 0);
    adv->addWidget(nSleep_, 0, 1);
    adv->addWidget(chkAutoReSend_, 1, 0);
    adv->addWidget(autoReSendSec_, 1, 1);
    adv->addWidget(chkSplit_, 2, 0);
    adv->addWidget(splitSec_, 2, 1);
    adv->addWidget(chkSafe_, 3, 0, 1, 2);
    adv->addWidget(chkBatch_, 4, 0, 1, 2);

    // Returns a slot tied to one parameter number. The number is captured by value because the
    // slot lives on after the constructor has returned.
    const auto storeNumber = [this](int nm) {
        return [this, nm](int v) { store([&](ParameterStore& s) { WriteParaInt(s, nm, v); }); };
    };
    const auto storeFlag = [this](int nm) {
        return [this, nm](bool on) { store([&](ParameterStore& s) { WriteParaFlag(s, nm, on); }); };
    };
    connect(nSleep_, &QSpinBox::valueChanged, this, storeNumber(ParaNo::PauseSeconds));
    connect(chkAutoReSend_, &QCheckBox::toggled, autoReSendSec_, &QWidget::setEnabled);
    connect(chkAutoReSend_, &QCheckBox::toggled, this, storeFlag(ParaNo::AutoResend));
    connect(autoReSendSec_, &QSpinBox::valueChanged, this, storeNumber(ParaNo::ResendSeconds));
    connect(chkSafe_, &QCheckBox::toggled, this, storeFlag(ParaNo::SafeMessages));
    connect(chkBatch_, &QCheckBox::toggled, this, storeFlag(ParaNo::BatchSends));
    connect(chkSplit_, &QCheckBox::toggled, splitSec_, &QWidget::setEnabled);
    connect(chkSplit_, &QCheckBox::toggled, this, storeFlag(ParaNo::SplitTexts));
    connect(splitSec_, &QSpinBox::valueChanged, this, storeNumber(ParaNo::SplitChars));
}

void SendOptionsPanel::store(const std::function<void(ParameterStore&)>& write)
{
    // Signals fired by readParameters end here; otherwise loading would write the values straight
    // back.
    if (reading_)
        return;
    RunShowingError(prompter_, [&] {
        LocalParameterStore local;
        write(local);
    });
}

void SendOptionsPanel::readParameters(ParameterStore& store)
{
    reading_ = true;
    // Lowers the flag on each way out, an exception from the store included. Left raised, it would
    // make store() silently drop all later edits.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{reading_};
    ShowStoredNumber(store, ParaNo::PauseSeconds, nSleep_);
    // Ticking the box also enables its seconds field, since that connection does not go through
    // store() and so works during reading.
    if (ReadParaFlag(store, ParaNo::AutoResend))
        chkAutoReSend_->setChecked(true);
    ShowStoredNumber(store, ParaNo::ResendSeconds, autoReSendSec_);
    if (ReadParaFlag(store, ParaNo::SafeMessages))
        chkSafe_->setChecked(true);
    if (ReadParaFlag(store, ParaNo::SplitTexts))
        chkSplit_->setChecked(true);
    ShowStoredNumber(store, ParaNo::SplitChars, splitSec_);
    chkBatch_->setChecked(ReadParaFlag(store, ParaNo::BatchSends));
}

void SendOptionsPanel::setConfidentialShown(bool shown)
{
    // Hiding a box neither unticks it nor changes its stored value, so the choice is still there
    // when the box is shown again.
    chkSafe_->setVisible(shown);
    chkBatch_->setVisible(shown);
}

} // namespace tulvex::ui

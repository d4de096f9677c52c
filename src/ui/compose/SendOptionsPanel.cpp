#include "ui/compose/SendOptionsPanel.h"

#include "store/Database.h"
#include "store/NamedParameters.h"
#include "store/ParameterStore.h"
#include "store/Parameters.h"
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
        s->setRange(lo, hi);
        s->setValue(def);
        return s;
    };
    nSleep_ = spin("_nSleep", 0, 3600, 0);
    chkAutoReSend_ = new QCheckBox(QStringLiteral("出错跳过-等待(秒):"), this);
    chkAutoReSend_->setObjectName(QStringLiteral("_chkAutoReSend"));
    autoReSendSec_ = spin("_AutoReSend_sec", 1, 9999, 10);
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

    connect(nSleep_, &QSpinBox::valueChanged, this, [this](int v) { store(61, QString::number(v)); });
    connect(chkAutoReSend_, &QCheckBox::toggled, this, [this](bool on) {
        autoReSendSec_->setEnabled(on);
        store(62, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(autoReSendSec_, &QSpinBox::valueChanged, this, [this](int v) { store(63, QString::number(v)); });
    connect(chkSafe_, &QCheckBox::toggled, this,
            [this](bool on) { store(85, on ? QStringLiteral("1") : QStringLiteral("0")); });
    connect(chkBatch_, &QCheckBox::toggled, this,
            [this](bool on) { store(ParaNo::BatchSends, on ? QStringLiteral("1") : QStringLiteral("0")); });
    connect(chkSplit_, &QCheckBox::toggled, this, [this](bool on) {
        splitSec_->setEnabled(on);
        store(86, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(splitSec_, &QSpinBox::valueChanged, this, [this](int v) { store(87, QString::number(v)); });
}

void SendOptionsPanel::store(int nm, const QString& value)
{
    if (!reading_)
        RunShowingError(prompter_, [&] { SetParaValue(LocalDb(), nm, value); });
}

void SendOptionsPanel::readParameters(const QSqlDatabase& db)
{
    reading_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{reading_};
    ShowNumberParameter(db, 61, nSleep_);
    if (GetParaValue(db, 62) == QLatin1String("1"))
        chkAutoReSend_->setChecked(true);
    ShowNumberParameter(db, 63, autoReSendSec_);
    if (GetParaValue(db, 85) == QLatin1String("1"))
        chkSafe_->setChecked(true);
    if (GetParaValue(db, 86) == QLatin1String("1"))
        chkSplit_->setChecked(true);
    ShowNumberParameter(db, 87, splitSec_);
    LocalParameterStore params(db);
    chkBatch_->setChecked(ReadParaFlag(params, ParaNo::BatchSends));
}

void SendOptionsPanel::setConfidentialShown(bool shown)
{
    chkSafe_->setVisible(shown);
    chkBatch_->setVisible(shown);
}

} // namespace tulvex::ui

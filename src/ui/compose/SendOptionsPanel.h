#pragma once

#include "common/Prompter.h"

#include <QGroupBox>

#include <functional>

class QCheckBox;
class QSpinBox;

namespace tulvex {
class ParameterStore;
} // namespace tulvex

namespace tulvex::ui {

// The composer's advanced send options (`_PanelADV`): the wait between
// recipients, skipping a failed recipient after a countdown, splitting long
// texts, confidential messages. Each change is stored at once.
class SendOptionsPanel : public QGroupBox {
    Q_OBJECT
public:
    SendOptionsPanel(Prompter& prompter, QWidget* parent);
    // The stored options into the controls (nothing is stored back).
    void readParameters(ParameterStore& store);
    // "保密消息" and "合并发送" belong to the WeCom and the server channels.
    void setConfidentialShown(bool shown);

private:
    // A change of the operator's, written to the local store (not while reading).
    void store(const std::function<void(ParameterStore&)>& write);

    Prompter& prompter_;
    bool reading_ = false;
    QSpinBox* nSleep_;         // `_nSleep`
    QCheckBox* chkAutoReSend_; // `_chkAutoReSend`
    QSpinBox* autoReSendSec_;  // `_AutoReSend_sec`
    QCheckBox* chkSplit_;      // `_chkSplit`
    QSpinBox* splitSec_;       // `_split_sec`
    QCheckBox* chkSafe_;       // `_chksafe`
    QCheckBox* chkBatch_;      // `_chkBatch`: one call for many members when nothing is personalised
};

} // namespace tulvex::ui

#pragma once

#include "send/SendChannel.h"

#include <QWidget>

class QComboBox;
class QIcon;
class QToolButton;

namespace tulvex::ui {

// The top of the composer's send side: the channel selector (`_WXType`) and
// the send tool bar (`_RzToolbar`: "开始发送", "预览模式", "高级选项", the
// channel's login button `_login`, "调试"). It shows; the form acts on its
// signals.
class SendBar : public QWidget {
    Q_OBJECT
public:
    SendBar(QWidget* advancedOptions, QWidget* parent);

    SendChannel channel() const;
    // Shows `channel` in the selector (no signal).
    void showChannel(SendChannel channel);
    // The login button as the channel has it when nothing is signed in.
    void showChannelLogin(SendChannel channel);
    void setLoginLook(const QString& caption, const QIcon& icon);
    void setLoginCaption(const QString& caption);
    QIcon loginIcon() const;
    // The channel may not change (a session or a connection holds it).
    void setChannelLocked(bool locked);
    // "预览模式" as the mode shows: highlighted "普通模式" while previewing.
    void setPreviewLook(bool previewing, const QString& highlight);
    void setPreviewEnabled(bool enabled);
    void setDebugShown(bool shown);

signals:
    void channelChosen(tulvex::SendChannel channel);
    void startClicked();
    void previewClicked();
    void loginClicked();
    void debugClicked();

private:
    QWidget* advanced_;
    QComboBox* wxType_;   // `_WXType`
    QToolButton* start_;  // `_Start`
    QToolButton* prev_;   // `_Prev`
    QToolButton* btnAdv_; // `btnADV`
    QToolButton* login_;  // `_login`
    QToolButton* debug_;  // `_debug`
};

} // namespace tulvex::ui

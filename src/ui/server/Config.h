#pragma once

#include "common/Prompter.h"
#include "server/ConfigIni.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace tulvex::ui {

// "配置-…": the settings of one service in Config.ini (index 0: the company
// server program's database and client port; 1-3: where a companion service
// finds the company server).
class TfrmConfig : public QDialog {
    Q_OBJECT
public:
    TfrmConfig(server::IniFile& ini, Prompter& prompter, QWidget* parent = nullptr);
    // Set before showing: the service's index, section and row caption.
    void setService(int index, const QString& section, const QString& rowCaption);
    void loadValues();
    void saveClick();
    void connTestClick();
    // What the database test would open (shown nowhere: it carries the password).
    server::DbTestConnection dbTestConnection() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void authChanged();
    QString clearPasswordForUse() const;

    server::IniFile& ini_;
    Prompter& prompter_;
    int index_ = 0;
    QString section_;
    server::ServerConfig kept_;
    QStackedWidget* pages_;
    QLineEdit* serviceName0_;
    QComboBox* connType_;
    QComboBox* validMode_;
    QLineEdit* serverName_;
    QCheckBox* dynamicPort_;
    QLabel* portLabel_;
    QLineEdit* port_;
    QLabel* loginLabel_;
    QLineEdit* loginId_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    QString hiddenPassword_;   // the clear password behind the field
    QLineEdit* database_;
    QLineEdit* picPath_;
    QLineEdit* localAddr_;
    QLineEdit* servicePort_;
    QLineEdit* serviceName1_;
    QLineEdit* serverAddr_;
    QLineEdit* clientPort_;
};

} // namespace tulvex::ui

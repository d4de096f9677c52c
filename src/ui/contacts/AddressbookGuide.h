#pragma once

#include "common/Prompter.h"
#include "contacts/AddressBook.h"

#include <QDialog>
#include <QPointer>

#include <atomic>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QThread;

namespace tulvex::ui {

// Maps one field of an imported file to an address-book column.
class TfrmFields : public QDialog {
    Q_OBJECT
public:
    TfrmFields(const QString& fieldName, int preselect, Prompter& prompter, QWidget* parent = nullptr);
    QString column() const;        // the chosen column
    QString fieldName() const;     // its display name
    bool importField() const;      // "导入此字段"

private:
    Prompter& prompter_;
    QComboBox* combo_;             // `_ComboBox`
    QCheckBox* selected_;          // `_chkSelected`
};

// The two-step import/export wizard between AddressBook and a CSV file.
class TfrmAddressbookGuide : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Import, Export };
    TfrmAddressbookGuide(Mode mode, Prompter& prompter, QWidget* parent = nullptr);
    ~TfrmAddressbookGuide() override;

    bool importing() const { return !worker_.isNull(); }
    // The mapping dialog the wizard has open (nullptr when none).
    TfrmFields* mappingDialog() const { return fields_; }

private:
    void browse();
    void next();
    void previous();
    void openMapping(QTreeWidgetItem* item, bool fromCheck);
    void applyMapping(QTreeWidgetItem* item, const TfrmFields& dialog);
    void selectAll();
    void finishExport();
    void startImport();
    void setBusy(bool busy);

    Mode mode_;
    Prompter& prompter_;
    int step_ = 0;
    bool filling_ = false;
    QList<CsvRecord> records_;
    QStackedWidget* pages_;
    QLineEdit* fileName_;          // `_FileName`
    QTreeWidget* list_;            // `_ListView`
    QPushButton* mapping_;         // `_Mapping`
    QPushButton* pre_;             // `_Pre`
    QPushButton* next_;            // `_Next`
    QPushButton* cancel_;          // `_Cancel`
    QWidget* progress_;            // `_Progress`
    QLabel* progressText_;         // `_lblProgress`
    TfrmFields* fields_ = nullptr;
    QPointer<QThread> worker_;   // the import under way (RunOffThread)
    std::atomic_bool stop_{false};
};

} // namespace tulvex::ui

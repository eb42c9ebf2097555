#pragma once

// The connection dialog: keeps the site list (add, modify, delete, each
// saved at once) and connects to the selected site, following the
// connection through the network events until the live session is up.

#include <QDialog>
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

#include "app/EventReceiver.h"
#include "app/SavedSiteList.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace app {

class RootWindowController;

struct ModelInfo {
    QString name;
    int32_t modelNum;
    QString userId;
    QString portNum;
};

// Object names of the controls: "SiteName", "cbTypeOfDVR", "ipAddress",
// "portNumber", "userID", "userPassword", "tvSiteList", "chkSavePassword",
// "connectButton", "cancelButton", "addButton", "modifyButton",
// "deleteButton", "progressIndicator".
class ConnectionWindowController final : public QDialog, public IEventReceiver {
public:
    ConnectionWindowController(RootWindowController& root, SavedSiteList& sites, QString siteListPath);
    ~ConnectionWindowController() override;

    // The offered models, the empty first entry first.
    static std::vector<ModelInfo> getModelInfoByOEM();
    static std::optional<QString> getModelName(int32_t modelId);
    static int32_t getModelId(const QString& name);

    void ViewCurrentSite();
    void InitViewContent();
    void onChangeDVRType();
    void onConnect();
    void onCancel();
    void onAddSite();
    void onModifySite();
    void onDeleteSite();
    bool CheckIfExistSameSiteNameInList(const QString& name) const;
    void setWindowEnable(bool enable);
    // Selects the row of the first site of that name; false when none has it.
    bool selectSiteNamed(const QString& name);

    void setReceivedData(_APICallbackItem* item) override;

    // True from Connect until the connection has come up, failed or been
    // cancelled, including the wait for a cancelled connection's end.
    bool connectionPending() const { return m_step != Step::Idle; }

    // Closing the window (Cancel, Escape, the close button) while connecting
    // cancels the connection and leaves the window ready for the next one.
    void done(int result) override;

private:
    QLineEdit* SiteName = nullptr;
    QComboBox* cbTypeOfDVR = nullptr;
    QLineEdit* ipAddress = nullptr;
    QLineEdit* portNumber = nullptr;
    QLineEdit* userID = nullptr;
    QLineEdit* userPassword = nullptr;
    QListWidget* tvSiteList = nullptr;
    QCheckBox* chkSavePassword = nullptr;
    QPushButton* connectButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* modifyButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QProgressBar* progressIndicator = nullptr;

    enum class Step {
        Idle,
        WaitingForEnd,  // Connect pressed while a cancelled connection is still ending
        Connecting,     // from Connect until the site description or a failure
    };
    void moveTo(Step step);
    void connectionStep(int32_t code);
    void finishConnecting();
    void buildWindow();
    void reloadTable();
    int selectedRow() const;
    // The port field's value when the address field holds an address and the
    // port is 1-65535; none (after the alert that says which is wrong) else.
    std::optional<int> checkedForm();
    // A record of the form: the password only when "save password" is on.
    SiteRecord recordFromForm(int port) const;
    void storeForm(int row, int port);
    void save();

    RootWindowController& m_root;
    SavedSiteList& m_sites;
    QString m_siteListPath;
    Step m_step = Step::Idle;            // GUI thread
    std::atomic<uint32_t> m_attempt{0};  // changes with every step; read on core threads
};

}  // namespace app

#pragma once

// The connection dialog: keeps the site list (add, modify, delete, each
// saved at once) and connects to the selected site, following the
// connection through the network events until the live session is up.
// Return is Connect whichever control has the focus; Space presses the
// button that has it.
//
// Threads: the GUI thread's (m_guiThread), every call. Records come through
// the dialog's RecordReceiver, which the dialog registers while it is shown
// and which emits them here.

#include <QDialog>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/SavedSiteList.h"
#include "app/platform/AppContext.h"
#include "app/platform/RecordReceiver.h"
#include "basekit/thread/OwnerThread.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace app {

class SiteConnection;

struct ModelInfo {
    QString name;
    int32_t modelNum;
    QString userId;
    QString portNum;
};

// Object names of the controls: "SiteName", "cbTypeOfDVR", "ipAddress",
// "portNumber", "userID", "userPassword", "tvSiteList", "chkSavePassword",
// "connectButton", "cancelButton", "addButton", "modifyButton",
// "deleteButton", "progressIndicator", "formNote".
class ConnectionWindowController final : public QDialog {
    Q_OBJECT
public:
    // Connects through site; the window stands over parent.
    ConnectionWindowController(SiteConnection& site, platform::AppContext context, SavedSiteList& sites,
                               QString siteListPath, QWidget* parent);
    ~ConnectionWindowController() override;

    // The offered models, the empty first entry first.
    static std::vector<ModelInfo> getModelInfoByOEM();
    static std::optional<QString> getModelName(int32_t modelId);
    static int32_t getModelId(const QString& name);

    // Selects the row of the first site of that name; false when none has it.
    bool selectSiteNamed(const QString& name);
    // Connect: the selected site, as the form shows it.
    void onConnect();

    // True from Connect until the connection has come up, failed or been
    // cancelled, including the wait for a cancelled connection's end.
    bool connectionPending() const;

    // Closing the window (Cancel, Escape, the close button) while connecting
    // cancels the connection and leaves the window ready for the next one.
    void done(int result) override;

protected:
    // Shown, the window follows the connection; done() ends that.
    void showEvent(QShowEvent* event) override;

private:
    // Actions of the controls.
    void ViewCurrentSite();
    void InitViewContent();
    void onChangeDVRType();
    void onCancel();
    void onAddSite();
    void onModifySite();
    void onDeleteSite();
    // Whether a site other than the one of row except has that name.
    bool CheckIfExistSameSiteNameInList(const QString& name, int except) const;
    void setWindowEnable(bool enable);

    // Records.
    void networkEventReceived(const platform::NetworkEvent& event);
    void siteInfoReceived();
    // The root window took the end of the held connection.
    void connectionEnded();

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
    QLabel* formNote = nullptr;  // says which texts were cut to what a site record holds

    enum class Step {
        Idle,
        WaitingForEnd,  // Connect pressed while a cancelled connection is still ending
        Connecting,     // from Connect until the site description or a failure
    };
    void moveTo(Step step) REQUIRES(m_guiThread);
    void connectionStep(int32_t code) REQUIRES(m_guiThread);
    void finishConnecting() REQUIRES(m_guiThread);
    void buildWindow();
    void reloadTable();
    int selectedRow() const;
    // The port field's value when the address field holds an address and the
    // port is 1-65535; none (after the alert that says which is wrong) else.
    std::optional<int> checkedForm();
    // The form's site name for the site of that row (-1: a new site): false,
    // after the alert that says why, when it is empty once trimmed or another
    // site has it.
    bool checkedName(int row);
    // Cuts an edited text to what a site record holds, and says so until the
    // field changes again or the form is stored or replaced.
    void keepWithinRecord(QLineEdit* field, const char* labelKey, const QString& text);
    void showCutNotes();
    void clearCutNotes();
    // Shows the model of that id, one the dialog does not offer too.
    void showModel(int32_t modelId);
    // The model the form shows, by its id (0 for none).
    int32_t formModelId() const;
    // The form's site name, trimmed of spaces and tabs at both ends: what is
    // compared with the other sites' names, and stored.
    QString formName() const;
    // A record of the form: the password only when "save password" is on.
    SiteRecord recordFromForm(int port) const;
    void storeForm(int row, int port);
    // Keeps the form's password for its site for this run when it is not saved.
    void keepUnsavedPassword();
    void forgetUnsavedPassword(const QString& name);
    void save();

    SiteConnection& m_site;
    const platform::AppContext m_context;
    SavedSiteList& m_sites;
    QString m_siteListPath;
    OwnerThread m_guiThread;
    platform::RecordReceiver m_records;
    Step m_step GUARDED_BY(m_guiThread) = Step::Idle;
    // Passwords typed for a site with "save password" off, by site name: the
    // file never gets them, the form does for this run.
    std::map<QString, QString> m_unsavedPasswords;
    // The fields cut since the form was last stored or replaced, each with
    // its note, in the order they were cut.
    std::vector<std::pair<QLineEdit*, QString>> m_cutNotes;
    // The dialog's height before the note showed, while it shows.
    std::optional<int> m_heightBeforeNote;
};

}  // namespace app

// The connection dialog driven through the client double.

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "PlatformDoubles.h"
#include "WidgetLookup.h"
#include "app/ChildWindow.h"
#include "app/ConnectionWindowController.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/platform/Alerts.h"
#include "app/platform/Strings.h"

namespace {

using testdoubles::Child;
using testdoubles::Press;

using app::ConnectionWindowController;
using app::SavedSiteList;
using app::SiteRecord;
using testdoubles::Alert;
using testdoubles::ConnectCall;

constexpr int kVeltroH = 6;
constexpr int kHarbex = 1;

class ConnectionWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = std::make_unique<app::RootWindowController>(platform::AppContext{client, queue, alerts},
                                                           [](app::SiteConnection&, platform::AppContext, QWidget*) {
                                                               return std::vector<app::MainViewController*>();
                                                           });
        root->start();
        root->setQuitDisconnectWait(std::chrono::milliseconds(0));  // no client answers here
        client.clear();
    }
    void TearDown() override {
        dialog.reset();
        root.reset();
    }
    QString path() const { return dir.filePath("DVRConnectionInfo.kvr"); }

    // Opens the dialog as the live view does: shown, it follows the connection.
    ConnectionWindowController& open() {
        dialog = std::make_unique<ConnectionWindowController>(root->site(), platform::AppContext{client, queue, alerts},
                                                              sites, path(), root.get());
        dialog->show();
        return *dialog;
    }
    void fill(const QString& name, int modelIndex, const QString& host, const QString& port, const QString& user,
              const QString& password, bool savePassword) {
        Child<QLineEdit>(dialog, "SiteName")->setText(name);
        Child<QComboBox>(dialog, "cbTypeOfDVR")->setCurrentIndex(modelIndex);
        Child<QLineEdit>(dialog, "ipAddress")->setText(host);
        Child<QLineEdit>(dialog, "portNumber")->setText(port);
        Child<QLineEdit>(dialog, "userID")->setText(user);
        Child<QLineEdit>(dialog, "userPassword")->setText(password);
        Child<QCheckBox>(dialog, "chkSavePassword")->setChecked(savePassword);
    }
    void addSite(const QString& name, const QString& password = "pw", bool savePassword = false) {
        fill(name, 2, "127.0.0.1", "9010", "admin", password, savePassword);
        Press(dialog, "addButton");
    }
    // The user picks the model of that index from the list.
    void chooseModel(int index) {
        auto* models = Child<QComboBox>(dialog, "cbTypeOfDVR");
        models->setCurrentIndex(index);
        emit models->activated(index);
    }
    // The site of that row shown again, as when the user picks it anew.
    void showSite(int row) {
        auto* list = Child<QListWidget>(dialog, "tvSiteList");
        list->setCurrentRow(-1);
        list->setCurrentRow(row);
    }
    // The main connection reports up, then the live session's site description comes.
    void siteComesUp() {
        client.deliverEvent(API_EVENT_MAIN_CONNECTED);
        queue.runPosted();
        _CallbackItem_SiteInfo info;
        info.dwChannelCount = 4;
        client.deliver(&info);
        queue.runPosted();
    }
    bool formEnabled() const {
        return Child<QPushButton>(dialog, "connectButton")->isEnabled() &&
               Child<QLineEdit>(dialog, "SiteName")->isEnabled();
    }
    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Saves a site of that name and model, as a list written elsewhere may hold it.
    void saveSite(const char* name, int model) {
        SiteRecord record = SiteRecord::makeNew();
        ASSERT_TRUE(record.setText(SiteRecord::Text::Name, name));
        ASSERT_TRUE(record.setText(SiteRecord::Text::Address, "127.0.0.1"));
        ASSERT_TRUE(record.setText(SiteRecord::Text::User, "admin"));
        record.setPort(9010);
        record.setModelId(model);
        sites.insertAtFront(record);
        ASSERT_TRUE(sites.save(path()));
    }
    SiteRecord storedRecord(size_t index) {
        SavedSiteList fromFile;
        EXPECT_TRUE(fromFile.load(path()));
        return index < fromFile.count() ? fromFile.at(index) : SiteRecord();
    }

    QTemporaryDir dir;
    testdoubles::FakeClientApi client;
    testdoubles::ManualMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    SavedSiteList sites;
    std::unique_ptr<app::RootWindowController> root;
    std::unique_ptr<ConnectionWindowController> dialog;
};

TEST_F(ConnectionWindowTest, ChoosingAModelFillsItsDefaultUserAndPort) {
    open();
    struct Case {
        int index;
        const char* user;
        const char* port;
    };
    for (const Case c : {Case{2, "admin", "9010"}, Case{1, "administrator", "2000"}, Case{0, "", ""}}) {
        chooseModel(c.index);
        EXPECT_EQ(Child<QLineEdit>(dialog, "userID")->text(), QString(c.user)) << c.index;
        EXPECT_EQ(Child<QLineEdit>(dialog, "portNumber")->text(), QString(c.port)) << c.index;
    }
    EXPECT_EQ(ConnectionWindowController::getModelId("Zoln IP Plus Series"), kVeltroH);
    EXPECT_EQ(ConnectionWindowController::getModelId("Quaro"), kHarbex);
    EXPECT_EQ(ConnectionWindowController::getModelId("quaro"), 0);
    EXPECT_FALSE(ConnectionWindowController::getModelName(3).has_value());
}

TEST_F(ConnectionWindowTest, AddChecksTheNameAndThePortAndSavesAtOnce) {
    open();
    addSite(" Yard");  // stored as compared: trimmed
    ASSERT_EQ(sites.count(), 1u);
    struct Case {
        const char* name;
        const char* port;
        const char* message;
    };
    const Case refused[] = {
        {"", "9010", "ERR_SITE_NAME_EMPTY"}, {" \t ", "9010", "ERR_SITE_NAME_EMPTY"}, {"Door", "0", "ERR_PORT_RANGE"},
        {"Door", "65536", "ERR_PORT_RANGE"}, {"Door", "", "ERR_PORT_RANGE"},
    };
    for (const Case& c : refused) {
        alerts.shown.clear();
        fill(c.name, 2, "h", c.port, "u", "p", false);
        Press(dialog, "addButton");
        EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", c.message, "OK"}})) << c.name << c.port;
        EXPECT_EQ(sites.count(), 1u);
    }
    addSite("Door");
    alerts.shown.clear();
    addSite("\tDoor ");  // equal once trimmed
    EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", "ERR_SITE_NAME_DUPLICATE", "OK"}}));
    alerts.shown.clear();
    addSite("Yard");  // the stored " Yard" was stored as "Yard"
    EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", "ERR_SITE_NAME_DUPLICATE", "OK"}}));
    alerts.shown.clear();
    fill("Gate", 2, "10.0.0.9", "65535", "admin", "secret", false);
    Press(dialog, "addButton");

    ASSERT_EQ(sites.count(), 3u);
    EXPECT_EQ(Child<QListWidget>(dialog, "tvSiteList")->currentRow(), 0);  // the new site, first in the list
    const SiteRecord gate = storedRecord(0);
    EXPECT_EQ(gate.text(SiteRecord::Text::Name), QString("Gate"));
    EXPECT_EQ(gate.text(SiteRecord::Text::Address), QString("10.0.0.9"));
    EXPECT_EQ(gate.port(), 65535);
    EXPECT_EQ(gate.modelId(), kVeltroH);
    EXPECT_EQ(gate.text(SiteRecord::Text::Password), QString());  // "save password" was off
    EXPECT_EQ(storedRecord(2).text(SiteRecord::Text::Name), QString("Yard"));
}

// A name is stored as it is compared with the others (trimmed of spaces and
// tabs at both ends), by Add, Modify and Connect alike, so that no two
// entries look alike; a name stored untrimmed before counts as it looks.
TEST_F(ConnectionWindowTest, NamesAreStoredAsComparedSoNoTwoLookAlike) {
    saveSite(" Yard\t", kVeltroH);  // a list written before names were trimmed
    open();
    addSite("Door");
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* stored;  // row 0's name in the file
    };
    const Case cases[] = {
        {"modify", [&] { Press(dialog, "modifyButton"); }, "Foo"},
        {"connect", [&] { dialog->onConnect(); }, "Foo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showSite(0);
        Child<QLineEdit>(dialog, "SiteName")->setText("Foo ");
        c.act();
        dialog->done(QDialog::Rejected);  // a connection being made ends
        dialog->show();
        EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Name), QString(c.stored));
        EXPECT_EQ(Child<QListWidget>(dialog, "tvSiteList")->item(0)->text(), QString(c.stored));
        EXPECT_EQ(Child<QLineEdit>(dialog, "SiteName")->text(), QString(c.stored)) << "the form shows what is stored";
        alerts.shown.clear();
        addSite("Foo");
        EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", "ERR_SITE_NAME_DUPLICATE", "OK"}}));
        ASSERT_EQ(sites.count(), 2u);
    }
    alerts.shown.clear();
    addSite("Yard");
    EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", "ERR_SITE_NAME_DUPLICATE", "OK"}}));
    EXPECT_EQ(sites.count(), 2u);
}

TEST_F(ConnectionWindowTest, ConnectSendsTheFormAndFollowsTheConnectionUntilTheSiteDescription) {
    open();
    addSite("Door");
    fill("Door", 2, "192.0.2.7", "9010", "viewer", "typed", false);
    dialog->onConnect();
    EXPECT_EQ(client.connects(), (std::vector<ConnectCall>{{kVeltroH, "192.0.2.7", 9010, "viewer", "typed"}}));
    EXPECT_EQ(root->site().connectedSiteIndex(), 0);
    EXPECT_FALSE(formEnabled());
    EXPECT_FALSE(Child<QProgressBar>(dialog, "progressIndicator")->isHidden());
    EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Address), QString("192.0.2.7"));  // the form was stored

    dialog->onConnect();  // pending: held back
    EXPECT_EQ(client.connects().size(), 1u);

    client.deliverEvent(API_EVENT_MAIN_CONNECTED);
    EXPECT_EQ(client.count("openLive 1"), 0u);  // not from inside the record
    queue.runPosted();
    EXPECT_EQ(client.count("openLive 1"), 1u);
    EXPECT_FALSE(formEnabled());

    _CallbackItem_SiteInfo info;
    info.dwChannelCount = 4;
    client.deliver(&info);
    queue.runPosted();
    EXPECT_TRUE(formEnabled());
    EXPECT_TRUE(Child<QProgressBar>(dialog, "progressIndicator")->isHidden());
    EXPECT_FALSE(dialog->isVisible());

    open();
    client.clear();
    dialog->onConnect();  // a site is connected: held back until it has given way
    EXPECT_EQ(client.connects().size(), 0u);
    EXPECT_EQ(client.calls(), std::vector<std::string>{"disconnect"});
    EXPECT_TRUE(dialog->connectionPending());
    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    queue.runPosted();
    EXPECT_EQ(client.connects().size(), 1u);
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(ConnectionWindowTest, FailedConnectionShowsItsAlertAndGivesTheFormBack) {
    open();
    addSite("Door");
    dialog->onConnect();
    ASSERT_EQ(client.connects().size(), 1u);
    client.deliverEvent(API_EVENT_MAIN_CONNECT_FAILED);
    queue.runPosted();
    EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_NETWORK", "ERR_CONNECT_ATTEMPTION_FAILURE", "OK",
                                                 "The connection to the site \"Door\" (127.0.0.1, port 9010) could "
                                                 "not be made.\n" +
                                                     platform::Localized("ADVICE_SETTINGS")}}));
    EXPECT_TRUE(formEnabled());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->connectionPending());
    dialog->onConnect();  // may try again
    EXPECT_EQ(client.connects().size(), 2u);
}

// Connect with no model chosen is refused and changes nothing in the file.
TEST_F(ConnectionWindowTest, ConnectWithNoModelStoresNothingAndConnectsNothing) {
    open();
    addSite("Door");
    const QByteArray before = fileBytes();
    Child<QComboBox>(dialog, "cbTypeOfDVR")->setCurrentIndex(0);
    Child<QLineEdit>(dialog, "ipAddress")->setText("192.0.2.7");
    dialog->onConnect();
    EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", "ERR_NOT_SUPPORTED_MODELID", "OK"}}));
    EXPECT_TRUE(client.connects().empty());
    EXPECT_TRUE(formEnabled());
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(storedRecord(0).modelId(), kVeltroH);
}

// A list written elsewhere may hold a model the dialog does not offer (the
// placeholder 8, Pravik 9): the site shows that model as itself, never as
// another or as none; Connect, by the button or by name, says that the
// desktop client does not serve that model (not "choose a model", which the
// user cannot) and leaves the file byte for byte as it was; Modify keeps
// the model.
TEST_F(ConnectionWindowTest, AStoredModelTheDialogDoesNotOfferIsShownAsItIsAndNotSupported) {
    saveSite("Placeholder", 8);
    saveSite("Pravik", 9);
    saveSite("Door", kVeltroH);
    const QByteArray before = fileBytes();
    open();
    ASSERT_EQ(Child<QListWidget>(dialog, "tvSiteList")->count(), 3);
    auto* models = Child<QComboBox>(dialog, "cbTypeOfDVR");
    const int offered = static_cast<int>(ConnectionWindowController::getModelInfoByOEM().size());
    struct Case {
        int row;
        const char* name;
        int model;
        std::function<void()> connect;
    };
    const Case cases[] = {
        {2, "Model 8 (not supported)", 8, [&] { dialog->onConnect(); }},
        {1, "Model 9 (not supported)", 9, [&] { dialog->onConnect(); }},
        {1, "Model 9 (not supported)", 9,
         [&] {
             ASSERT_TRUE(dialog->selectSiteNamed("Pravik"));  // as --connect does
             dialog->onConnect();
         }},
        {1, "Model 9 (not supported)", 9,
         [&] {
             // The model is said first: no mending of the port would connect it.
             Child<QLineEdit>(dialog, "portNumber")->setText("0");
             Child<QLineEdit>(dialog, "ipAddress")->clear();
             dialog->onConnect();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showSite(0);
        ASSERT_EQ(models->currentText(), QString("Zoln IP Plus Series")) << "the offered model is shown";
        showSite(c.row);
        EXPECT_EQ(models->currentText(), QString(c.name));
        EXPECT_EQ(models->count(), offered + 1) << "one entry for the model shown";
        alerts.shown.clear();
        c.connect();
        ASSERT_EQ(alerts.shown.size(), 1u);
        const Alert& alert = alerts.shown[0];
        EXPECT_EQ(alert.title, "ERR_INTERNAL");
        EXPECT_EQ(platform::Localized(alert.message), "The desktop client does not serve this DVR model.");
        EXPECT_EQ(
            alert.detail,
            QString("Model %1 is reached through the client library only. The site list is unchanged.").arg(c.model));
        EXPECT_TRUE(client.connects().empty());
        EXPECT_TRUE(formEnabled());
        EXPECT_EQ(fileBytes(), before);
    }
    showSite(0);
    EXPECT_EQ(models->count(), offered) << "the entry goes with its site";
    showSite(1);
    Child<QLineEdit>(dialog, "portNumber")->setText("9011");
    Press(dialog, "modifyButton");
    EXPECT_EQ(storedRecord(1).modelId(), 9);
    EXPECT_EQ(storedRecord(1).port(), 9011);
}

// Connect is the dialog's default button (Return presses it) whenever the
// form is usable: after a connection has been made, or has failed, and the
// dialog opens again, as much as at first.
TEST_F(ConnectionWindowTest, ConnectStaysTheDefaultButtonAfterAConnection) {
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"made", [&] { siteComesUp(); }},
        {"failed",
         [&] {
             client.deliverEvent(API_EVENT_MAIN_CONNECT_FAILED);
             queue.runPosted();
         }},
    };
    open();
    addSite("Door");
    auto* connectButton = Child<QPushButton>(dialog, "connectButton");
    auto* cancelButton = Child<QPushButton>(dialog, "cancelButton");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog->show();
        dialog->activateWindow();
        QApplication::setActiveWindow(dialog.get());
        connectButton->setFocus(Qt::MouseFocusReason);  // as a click on it leaves it
        ASSERT_TRUE(connectButton->isDefault());
        dialog->onConnect();
        ASSERT_TRUE(dialog->connectionPending());
        c.end();
        ASSERT_FALSE(dialog->connectionPending());
        root->site().disconnectSite();
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        dialog->show();
        dialog->activateWindow();
        QApplication::setActiveWindow(dialog.get());
        EXPECT_TRUE(connectButton->isDefault());
        EXPECT_FALSE(cancelButton->isDefault());
        client.clear();
    }
}

// Return is Connect whichever control has the focus: on Delete, Add,
// Modify or Cancel as much as in the list or the form, it connects the site
// selected and deletes or adds nothing. Space presses the button that has
// the focus. Tab goes through the controls as the window reads.
TEST_F(ConnectionWindowTest, ReturnConnectsWhereverTheFocusIsAndSpacePressesTheFocusedButton) {
    using testdoubles::Type;
    saveSite("Yard", kVeltroH);
    saveSite("Door", kVeltroH);
    open();
    QApplication::setActiveWindow(dialog.get());
    auto* list = Child<QListWidget>(dialog, "tvSiteList");
    list->setFocus(Qt::TabFocusReason);
    std::vector<QString> chain;
    for (int i = 0; i < 13; ++i) {
        chain.push_back(QApplication::focusWidget()->objectName());
        Type(Qt::Key_Tab);
    }
    EXPECT_EQ(chain, (std::vector<QString>{"tvSiteList", "SiteName", "cbTypeOfDVR", "ipAddress", "portNumber", "userID",
                                           "userPassword", "chkSavePassword", "addButton", "modifyButton",
                                           "deleteButton", "cancelButton", "connectButton"}));

    const auto names = [this] {
        std::vector<QString> listed;
        for (size_t i = 0; i < sites.count(); ++i) listed.push_back(sites.at(i).text(SiteRecord::Text::Name));
        return listed;
    };
    for (const char* focused : {"deleteButton", "addButton", "modifyButton", "cancelButton", "connectButton",
                                "tvSiteList", "SiteName", "chkSavePassword"}) {
        SCOPED_TRACE(focused);
        list->setCurrentRow(1);
        Child<QWidget>(dialog, focused)->setFocus(Qt::TabFocusReason);
        client.clear();
        Type(Qt::Key_Return);
        ASSERT_EQ(client.connects().size(), 1u);
        EXPECT_TRUE(dialog->connectionPending());
        EXPECT_EQ(names(), (std::vector<QString>{"Door", "Yard"}));
        client.deliverEvent(API_EVENT_MAIN_CONNECT_FAILED);
        queue.runPosted();
        ASSERT_FALSE(dialog->connectionPending());
    }

    alerts.shown.clear();
    client.clear();
    list->setCurrentRow(1);
    Child<QWidget>(dialog, "deleteButton")->setFocus(Qt::TabFocusReason);
    Type(Qt::Key_Space);
    EXPECT_EQ(names(), std::vector<QString>{"Door"});
    EXPECT_TRUE(client.connects().empty());
}

// Connect and Modify both store the form: the password only with "save
// password" on, so switching it off forgets the password saved before,
// while Connect still sends the one typed.
TEST_F(ConnectionWindowTest, ConnectAndModifyStoreThePasswordOnlyWhenSavePasswordIsOn) {
    struct Case {
        const char* name;
        bool connect;  // else Modify
        bool savePassword;
        QString stored;
    };
    const Case cases[] = {
        {"connect, save off", true, false, QString()},
        {"connect, save on", true, true, "typed"},
        {"modify, save off", false, false, QString()},
        {"modify, save on", false, true, "typed"},
    };
    open();
    addSite("Door", "kept", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.clear();
        Child<QLineEdit>(dialog, "userPassword")->setText("kept");
        Child<QCheckBox>(dialog, "chkSavePassword")->setChecked(true);
        Press(dialog, "modifyButton");
        ASSERT_EQ(storedRecord(0).text(SiteRecord::Text::Password), QString("kept"));
        showSite(0);
        EXPECT_TRUE(Child<QCheckBox>(dialog, "chkSavePassword")->isChecked());  // shown with its saved password

        Child<QCheckBox>(dialog, "chkSavePassword")->setChecked(c.savePassword);
        Child<QLineEdit>(dialog, "userPassword")->setText("typed");
        if (c.connect) {
            dialog->onConnect();
            ASSERT_EQ(client.connects().size(), 1u);
            EXPECT_EQ(client.connects().at(0).password, "typed");
            client.deliverEvent(API_EVENT_MAIN_CONNECT_FAILED);
            queue.runPosted();
            alerts.shown.clear();
        } else {
            Press(dialog, "modifyButton");
        }
        EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Password), c.stored);
        EXPECT_EQ(sites.at(0).text(SiteRecord::Text::Password), c.stored);
    }
}

TEST_F(ConnectionWindowTest, ConnectThatIsRefusedSaysWhy) {
    open();
    struct Case {
        const char* what;
        const char* port;
        const char* message;
    };
    const Case cases[] = {
        {"no site selected", "9010", "ERR_NO_SITE_SELECTED"},
        {"port 0", "0", "ERR_PORT_RANGE"},
        {"port 65536", "65536", "ERR_PORT_RANGE"},
        {"no port", "", "ERR_PORT_RANGE"},
        {"no number", "90a", "ERR_PORT_RANGE"},
    };
    for (const Case& c : cases) {
        if (std::string(c.what) != "no site selected" && sites.count() == 0) addSite("Door");
        alerts.shown.clear();
        Child<QLineEdit>(dialog, "portNumber")->setText(c.port);
        dialog->onConnect();
        EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", c.message, "OK"}})) << c.what;
        EXPECT_TRUE(client.connects().empty()) << c.what;
        EXPECT_TRUE(formEnabled()) << c.what;
    }
}

// An address left empty is said in the dialog, as a wrong port is, by each
// action that would store it: nothing is stored and nothing connects.
TEST_F(ConnectionWindowTest, AnEmptyAddressIsSaidAndNothingStoredOrConnected) {
    open();
    addSite("Door");
    ASSERT_EQ(sites.count(), 1u);
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"add",
         [&] {
             Child<QLineEdit>(dialog, "SiteName")->setText("Gate");
             Press(dialog, "addButton");
         }},
        {"modify", [&] { Press(dialog, "modifyButton"); }},
        {"connect", [&] { dialog->onConnect(); }},
    };
    for (const QString address : {"", " \t "}) {
        for (const auto& [what, act] : actions) {
            alerts.shown.clear();
            Child<QListWidget>(dialog, "tvSiteList")->setCurrentRow(0);
            Child<QLineEdit>(dialog, "ipAddress")->setText(address);
            act();
            EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", "ERR_ADDRESS_EMPTY", "OK"}})) << what;
            ASSERT_EQ(sites.count(), 1u) << what;
            EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Address), QString("127.0.0.1")) << what;
            EXPECT_TRUE(client.connects().empty()) << what;
            EXPECT_TRUE(formEnabled()) << what;
        }
    }
    EXPECT_NE(platform::Localized("ERR_ADDRESS_EMPTY"), QString("ERR_ADDRESS_EMPTY"));
}

TEST_F(ConnectionWindowTest, ModifyAndDeleteWorkOnTheSelectedSite) {
    open();
    Press(dialog, "modifyButton");  // no site selected: nothing
    Press(dialog, "deleteButton");
    EXPECT_TRUE(client.connects().empty());
    EXPECT_TRUE(alerts.shown.empty());

    addSite("Old");
    addSite("New");
    Child<QListWidget>(dialog, "tvSiteList")->setCurrentRow(1);
    EXPECT_EQ(Child<QLineEdit>(dialog, "SiteName")->text(), QString("Old"));
    Child<QLineEdit>(dialog, "SiteName")->setText("Older");
    Child<QLineEdit>(dialog, "portNumber")->setText("8000");
    Press(dialog, "modifyButton");
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(storedRecord(1).port(), 8000);
    EXPECT_EQ(storedRecord(1).text(SiteRecord::Text::Name), QString("Older"));
    EXPECT_EQ(Child<QListWidget>(dialog, "tvSiteList")->currentRow(), 1);

    Press(dialog, "deleteButton");
    ASSERT_EQ(sites.count(), 1u);
    EXPECT_EQ(Child<QListWidget>(dialog, "tvSiteList")->currentRow(), 0);
    Press(dialog, "deleteButton");
    EXPECT_EQ(sites.count(), 0u);
    EXPECT_EQ(Child<QLineEdit>(dialog, "SiteName")->text(), QString());
    EXPECT_EQ(Child<QLineEdit>(dialog, "portNumber")->text(), QString());
    EXPECT_EQ(Child<QComboBox>(dialog, "cbTypeOfDVR")->currentIndex(), 0);
    EXPECT_EQ(storedRecord(0).port(), 0);  // the file is empty again
}

TEST_F(ConnectionWindowTest, ListIsReadWhenTheWindowOpensAndAnUnknownModelShowsAsItIs) {
    SavedSiteList writer;
    SiteRecord other = SiteRecord::makeNew();
    other.setText(SiteRecord::Text::Name, "Other");
    other.setModelId(9);
    other.setPort(1234);
    writer.insertAtFront(other);
    ASSERT_TRUE(writer.save(path()));
    open();
    ASSERT_EQ(sites.count(), 1u);
    EXPECT_EQ(Child<QListWidget>(dialog, "tvSiteList")->currentRow(), 0);
    EXPECT_EQ(Child<QLineEdit>(dialog, "SiteName")->text(), QString("Other"));
    EXPECT_EQ(Child<QLineEdit>(dialog, "portNumber")->text(), QString("1234"));
    EXPECT_EQ(Child<QComboBox>(dialog, "cbTypeOfDVR")->currentText(), QString("Model 9 (not supported)"));
}

// Modify, and Connect (which stores the form first), keep the names apart as
// Add does: an empty name or one another site has is said and stored
// nowhere, and nothing connects; the site's own name, or a new one, is
// taken.
TEST_F(ConnectionWindowTest, ModifyAndConnectRefuseAnEmptyOrADuplicateName) {
    open();
    addSite("Velt16");
    addSite("Velt8");  // row 0
    struct Case {
        const char* name;
        const char* message;
    };
    const Case refused[] = {
        {"", "ERR_SITE_NAME_EMPTY"},
        {" \t ", "ERR_SITE_NAME_EMPTY"},
        {"Velt16", "ERR_SITE_NAME_DUPLICATE"},
        {"\tVelt16 ", "ERR_SITE_NAME_DUPLICATE"},  // equal once trimmed
    };
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"modify", [&] { Press(dialog, "modifyButton"); }},
        {"connect", [&] { dialog->onConnect(); }},
    };
    for (const auto& [what, act] : actions) {
        for (const Case& c : refused) {
            SCOPED_TRACE(std::string(what) + " '" + c.name + "'");
            alerts.shown.clear();
            showSite(0);
            Child<QLineEdit>(dialog, "SiteName")->setText(c.name);
            Child<QLineEdit>(dialog, "portNumber")->setText("8000");
            act();
            EXPECT_EQ(alerts.shown, (std::vector<Alert>{{"ERR_INTERNAL", c.message, "OK"}}));
            ASSERT_EQ(sites.count(), 2u);
            EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Name), QString("Velt8"));
            EXPECT_EQ(storedRecord(0).port(), 9010);
            EXPECT_EQ(storedRecord(1).text(SiteRecord::Text::Name), QString("Velt16"));
            EXPECT_EQ(Child<QListWidget>(dialog, "tvSiteList")->item(0)->text(), QString("Velt8"));
            EXPECT_EQ(Child<QLineEdit>(dialog, "SiteName")->text(), QString(c.name)) << "the form keeps what was typed";
            EXPECT_TRUE(client.connects().empty());
            EXPECT_TRUE(formEnabled());
        }
    }
    alerts.shown.clear();
    showSite(0);
    Child<QLineEdit>(dialog, "portNumber")->setText("8000");
    Press(dialog, "modifyButton");  // its own name
    EXPECT_EQ(storedRecord(0).port(), 8000);
    Child<QLineEdit>(dialog, "SiteName")->setText("Velt8 yard");
    Press(dialog, "modifyButton");
    EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Name), QString("Velt8 yard"));
    dialog->onConnect();
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(client.connects().size(), 1u);
}

// A site added with "save password" off keeps the password typed in the form
// for this run, shown and sent, and never in the file.
TEST_F(ConnectionWindowTest, APasswordTypedButNotSavedStaysInTheFormForThisRun) {
    open();
    addSite("Yard", "kept", true);
    addSite("Door", "typed", false);
    EXPECT_EQ(Child<QLineEdit>(dialog, "userPassword")->text(), QString("typed"));
    EXPECT_FALSE(Child<QCheckBox>(dialog, "chkSavePassword")->isChecked());
    EXPECT_EQ(Child<QListWidget>(dialog, "tvSiteList")->currentRow(), 0);
    EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Password), QString());
    dialog->onConnect();
    ASSERT_EQ(client.connects().size(), 1u);
    EXPECT_EQ(client.connects().at(0).password, "typed");
    EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Password), QString());
    client.deliverEvent(API_EVENT_MAIN_CONNECT_FAILED);
    queue.runPosted();

    // Shown again after another site, it still holds it; the saved one keeps its own.
    showSite(1);
    EXPECT_EQ(Child<QLineEdit>(dialog, "userPassword")->text(), QString("kept"));
    EXPECT_TRUE(Child<QCheckBox>(dialog, "chkSavePassword")->isChecked());
    showSite(0);
    EXPECT_EQ(Child<QLineEdit>(dialog, "userPassword")->text(), QString("typed"));
    EXPECT_FALSE(Child<QCheckBox>(dialog, "chkSavePassword")->isChecked());
    // Renamed, the site keeps it; cleared and stored, it is gone.
    Child<QLineEdit>(dialog, "SiteName")->setText("Back door");
    Press(dialog, "modifyButton");
    showSite(1);
    showSite(0);
    EXPECT_EQ(Child<QLineEdit>(dialog, "userPassword")->text(), QString("typed"));
    Child<QLineEdit>(dialog, "userPassword")->clear();
    Press(dialog, "modifyButton");
    showSite(1);
    showSite(0);
    EXPECT_EQ(Child<QLineEdit>(dialog, "userPassword")->text(), QString());
    for (size_t i = 0; i < sites.count(); ++i) {
        EXPECT_NE(sites.at(i).text(SiteRecord::Text::Password), QString("typed"));
    }
}

// Each text of the form holds what a site record keeps (64 characters, a
// character beyond the 16-bit range counting twice), and a longer text
// typed or pasted is cut there with a word that says so.
TEST_F(ConnectionWindowTest, ATextLongerThanASiteKeepsIsCutWithAWord) {
    open();
    const QString clef = QString::fromUcs4(U"\U0001D11E");  // two units
    struct Case {
        const char* field;
        const char* label;
        QString pasted;
        QString kept;
    };
    const Case cases[] = {
        {"SiteName", "SITE_NAME", QString(300, 'n'), QString(64, 'n')},
        {"ipAddress", "ADDRESS", QString(65, 'a'), QString(64, 'a')},
        {"userID", "USER", QString(100, 'u'), QString(64, 'u')},
        {"userPassword", "PASSWORD", QString(70, 'p'), QString(64, 'p')},
        {"SiteName", "SITE_NAME", QString(63, 'n') + clef, QString(63, 'n')},  // not half a character
        {"SiteName", "SITE_NAME", clef.repeated(40), clef.repeated(32)},
    };
    auto* note = Child<QLabel>(dialog, "formNote");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.pasted.size()));
        auto* field = Child<QLineEdit>(dialog, c.field);
        field->clear();
        field->insert(c.pasted);  // as a paste does
        EXPECT_EQ(field->text(), c.kept);
        EXPECT_FALSE(note->isHidden());
        EXPECT_TRUE(note->text().startsWith(platform::Localized(c.label) + ":")) << note->text().toStdString();
        EXPECT_TRUE(note->text().contains("64")) << note->text().toStdString();
        if (c.kept.size() == 64) {
            field->insert("x");  // full already: nothing more is taken, and the word stays
            EXPECT_EQ(field->text(), c.kept);
            EXPECT_FALSE(note->isHidden());
        }
        field->clear();
        field->insert(QString(64, 'k'));
        EXPECT_EQ(field->text(), QString(64, 'k'));
        EXPECT_TRUE(note->isHidden()) << "what fits needs no word";
    }
    fill(QString(64, 'n'), 2, QString(64, 'a'), "9010", QString(64, 'u'), QString(64, 'p'), true);
    Child<QLineEdit>(dialog, "SiteName")->insert("300");
    Press(dialog, "addButton");
    ASSERT_EQ(sites.count(), 1u);
    const SiteRecord stored = storedRecord(0);
    EXPECT_EQ(stored.text(SiteRecord::Text::Name), QString(64, 'n'));
    EXPECT_EQ(stored.text(SiteRecord::Text::Address), QString(64, 'a'));
    EXPECT_EQ(stored.text(SiteRecord::Text::User), QString(64, 'u'));
    EXPECT_EQ(stored.text(SiteRecord::Text::Password), QString(64, 'p'));
}

// A text cut to what a site keeps is said until that field changes again
// or the form is stored: editing the other fields after a long name was
// pasted leaves its note in sight, one line for each field cut.
TEST_F(ConnectionWindowTest, TheNoteOfACutNameStaysUntilTheNameChangesOrTheFormIsStored) {
    open();
    fill("Door", 2, "192.0.2.1", "9010", "admin", "pw", false);
    auto* note = Child<QLabel>(dialog, "formNote");
    auto* name = Child<QLineEdit>(dialog, "SiteName");
    auto* address = Child<QLineEdit>(dialog, "ipAddress");
    const QString nameNote = platform::Localized("ERR_TEXT_TOO_LONG").arg(platform::Localized("SITE_NAME")).arg(64);
    const QString userNote = platform::Localized("ERR_TEXT_TOO_LONG").arg(platform::Localized("USER")).arg(64);
    const auto noteShown = [&] { return (note->isHidden() ? QString() : note->text()).toStdString(); };
    name->selectAll();
    name->insert(QString(300, 'n'));  // as a paste does
    ASSERT_EQ(noteShown(), nameNote.toStdString());
    address->insert("0");
    Child<QLineEdit>(dialog, "userPassword")->insert("x");
    EXPECT_EQ(noteShown(), nameNote.toStdString()) << "another field's edit leaves it";
    Child<QLineEdit>(dialog, "userID")->insert(QString(80, 'u'));
    EXPECT_EQ(noteShown(), (nameNote + "\n" + userNote).toStdString()) << "each field cut has its line";
    Child<QLineEdit>(dialog, "userID")->backspace();
    EXPECT_EQ(noteShown(), nameNote.toStdString()) << "the user's field changed again";
    Press(dialog, "addButton");
    ASSERT_EQ(sites.count(), 1u);
    EXPECT_EQ(storedRecord(0).text(SiteRecord::Text::Name), QString(64, 'n'));
    EXPECT_EQ(noteShown(), "") << "stored as the form shows it";

    name->insert(QString(10, 'x'));  // full: cut again
    EXPECT_EQ(noteShown(), nameNote.toStdString());
    name->backspace();
    EXPECT_EQ(noteShown(), "") << "the name changed again, and fits";
}

// The note of a cut text makes the dialog taller where the form has no room
// for it; as the note shrinks and goes, the dialog gives that height back,
// with no empty band where the note stood. A dialog the user made taller
// keeps its height.
TEST_F(ConnectionWindowTest, TheDialogGivesBackTheHeightOfTheNote) {
    open();
    fill("Door", 2, "192.0.2.1", "9010", "admin", "pw", false);
    const auto settle = [] { QApplication::processEvents(); };
    settle();
    const int before = dialog->height();
    auto* name = Child<QLineEdit>(dialog, "SiteName");
    auto* user = Child<QLineEdit>(dialog, "userID");
    name->selectAll();
    name->insert(QString(300, 'n'));
    user->selectAll();
    user->insert(QString(300, 'u'));
    settle();
    const int twoLines = dialog->height();
    ASSERT_GT(twoLines, before) << "the note needs room the form does not have";
    user->backspace();
    settle();
    EXPECT_LT(dialog->height(), twoLines) << "one line";
    EXPECT_GT(dialog->height(), before);
    name->backspace();
    settle();
    EXPECT_EQ(dialog->height(), before) << "no note";

    dialog->resize(dialog->width(), twoLines + 40);
    settle();
    name->insert(QString(10, 'x'));
    settle();
    name->backspace();
    settle();
    EXPECT_EQ(dialog->height(), twoLines + 40) << "as the user made it";
}

// The site list shows where the keyboard is: a frame around the current
// site while the list has the focus, over the selected row too.
TEST_F(ConnectionWindowTest, TheSiteListShowsTheFocus) {
    saveSite("Yard", kVeltroH);
    saveSite("Door", kVeltroH);
    open();
    QApplication::setActiveWindow(dialog.get());
    auto* list = Child<QListWidget>(dialog, "tvSiteList");
    const QRect row = list->visualItemRect(list->currentItem());
    ASSERT_TRUE(list->currentItem()->isSelected());
    const auto edge = [&] { return list->viewport()->grab().toImage().pixelColor(row.left() + 1, row.center().y()); };
    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(edge(), list->palette().color(QPalette::HighlightedText));
    Child<QLineEdit>(dialog, "SiteName")->setFocus(Qt::TabFocusReason);
    EXPECT_NE(edge(), list->palette().color(QPalette::HighlightedText));
}

// An alert raised over the dialog (a site of a model the client does not
// serve, a form it refuses) stands over it and, closed, gives the dialog the
// keyboard back: Return acts in the dialog again, and the site put right
// from the keyboard connects.
TEST_F(ConnectionWindowTest, AnAlertOverTheDialogGivesItTheKeyboardBack) {
    using testdoubles::Type;
    saveSite("Door", kVeltroH);
    saveSite("Pravik", 9);  // row 0, Door row 1
    platform::QtAlerts shown;
    shown.setWindow(root.get(), [](QWidget* box, QWidget* over) { app::ShowCentred(box, over); });
    root->show();
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    };
    const auto alertShown = [&]() -> QMessageBox* {
        for (QMessageBox* box : root->findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box;
        }
        return nullptr;
    };
    struct Case {
        const char* what;
        int row;
        std::function<void()> spoil;
        QString message;
        std::vector<Qt::Key> mend;  // then Return connects
    };
    const Case cases[] = {
        {"a model not served", 0, [] {}, "ERR_MODEL_NOT_SERVED", {Qt::Key_Down}},
        {"a refused form",
         1,
         [&] { Child<QLineEdit>(dialog, "ipAddress")->clear(); },
         "ERR_ADDRESS_EMPTY",
         {Qt::Key_Up, Qt::Key_Down}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog = std::make_unique<ConnectionWindowController>(root->site(), platform::AppContext{client, queue, shown},
                                                              sites, path(), root.get());
        app::ShowCentred(dialog.get(), root.get());
        settle();
        QApplication::setActiveWindow(dialog.get());
        auto* list = Child<QListWidget>(dialog, "tvSiteList");
        list->setCurrentRow(c.row);
        list->setFocus(Qt::TabFocusReason);
        c.spoil();
        client.clear();
        for (int attempt = 0; attempt < 2; ++attempt) {
            Type(Qt::Key_Return);
            settle();
            QPointer<QMessageBox> box = alertShown();
            ASSERT_TRUE(box) << "Return in the dialog acts: " << attempt;
            EXPECT_EQ(box->text(), platform::Localized(c.message));
            EXPECT_EQ(box->parentWidget(), dialog.get()) << "it stands over the dialog";
            ASSERT_EQ(QApplication::activeWindow(), box.data());
            Type(Qt::Key_Return);
            settle();
            EXPECT_TRUE(box.isNull() || !box->isVisible());
            EXPECT_EQ(QApplication::activeWindow(), dialog.get());
            EXPECT_EQ(QApplication::focusWidget(), list);
        }
        EXPECT_TRUE(client.connects().empty());
        for (const Qt::Key key : c.mend) Type(key);
        Type(Qt::Key_Return);
        EXPECT_EQ(client.connects().size(), 1u);
        EXPECT_TRUE(dialog->connectionPending());
        client.deliverEvent(API_EVENT_MAIN_CONNECT_FAILED);
        queue.runPosted();
        dialog->close();
        dialog.reset();
    }
    root->hide();
}

// Cancel, Escape or the window's close while connecting cancel the
// connection without an alert and leave the form ready: the next Connect
// goes out, at once or, while the cancelled connection is still ending, on
// the report of its end.
TEST_F(ConnectionWindowTest, ClosingWhileConnectingCancelsAndTheNextConnectGoesOut) {
    struct Case {
        const char* how;
        std::function<void()> close;
        bool upBeforeClosing;  // the main connection was up (VeltroH: at once)
    };
    const std::vector<Case> cases = {
        {"Cancel", [this] { Child<QPushButton>(dialog, "cancelButton")->click(); }, true},
        {"Escape",
         [this] {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(dialog.get(), &escape);
         },
         true},
        {"close", [this] { dialog->close(); }, false},
    };
    open();
    addSite("Door");
    for (const Case& c : cases) {
        client.clear();
        alerts.shown.clear();
        dialog->show();
        dialog->onConnect();
        ASSERT_EQ(client.connects().size(), 1u) << c.how;
        EXPECT_TRUE(Child<QPushButton>(dialog, "cancelButton")->isEnabled()) << c.how;
        if (c.upBeforeClosing) {
            client.deliverEvent(API_EVENT_MAIN_CONNECTED);
            queue.runPosted();
        }
        c.close();
        EXPECT_FALSE(dialog->isVisible()) << c.how;
        EXPECT_EQ(client.count("disconnect"), 1u) << c.how;
        EXPECT_FALSE(dialog->connectionPending()) << c.how;
        EXPECT_TRUE(formEnabled()) << c.how;
        EXPECT_TRUE(Child<QProgressBar>(dialog, "progressIndicator")->isHidden()) << c.how;

        // Opened again before the cancelled connection has ended.
        dialog->show();
        dialog->onConnect();
        EXPECT_EQ(client.connects().size(), 1u) << c.how << ": waits for the end";
        EXPECT_TRUE(dialog->connectionPending()) << c.how;
        EXPECT_TRUE(Child<QPushButton>(dialog, "cancelButton")->isEnabled()) << c.how;
        // The cancelled connection's own failures and end: no alert.
        client.deliverEvent(API_EVENT_LIVE_CONNECT_FAILED);
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
        EXPECT_EQ(client.connects().size(), 2u) << c.how;
        EXPECT_TRUE(dialog->connectionPending()) << c.how;
        siteComesUp();
        EXPECT_FALSE(dialog->isVisible()) << c.how;
        EXPECT_EQ(client.count("openLive 1"), c.upBeforeClosing ? 2u : 1u) << c.how;
        EXPECT_TRUE(alerts.shown.empty()) << c.how;
        EXPECT_EQ(root->site().nState(), app::kStateMainConnected) << c.how;
        // Disconnected for the next case.
        root->site().disconnectSite();
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
    }
}

// Cancel while waiting for a cancelled connection's end stops the wait and
// disconnects nothing more; a Connect after that end goes out at once.
TEST_F(ConnectionWindowTest, CancelWhileWaitingForTheEndOfACancelledConnection) {
    open();
    addSite("Door");
    dialog->onConnect();
    client.deliverEvent(API_EVENT_MAIN_CONNECTED);
    queue.runPosted();
    dialog->close();
    dialog->show();
    dialog->onConnect();
    ASSERT_TRUE(dialog->connectionPending());
    Child<QPushButton>(dialog, "cancelButton")->click();
    EXPECT_FALSE(dialog->connectionPending());
    EXPECT_EQ(client.count("disconnect"), 1u);
    client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
    queue.runPosted();
    EXPECT_EQ(client.connects().size(), 1u);
    dialog->show();
    dialog->onConnect();
    EXPECT_EQ(client.connects().size(), 2u);
}

// The root window's site, but for the moment the dialog asks whether the
// held connection is closing: just after the answer, the client takes that
// connection's end (on its thread, as the race would have it), before the
// dialog has begun to wait for it.
class EndTakenAfterTheAnswer final : public app::SiteConnection {
public:
    explicit EndTakenAfterTheAnswer(app::SiteConnection& root) : m_root(root) {}
    mutable std::function<void()> takeEnd;

    int32_t nState() const override { return m_root.nState(); }
    void setSiteInfoState(int32_t state) override { m_root.setSiteInfoState(state); }
    _CallbackItem_SiteInfo SiteInfo() const override { return m_root.SiteInfo(); }
    int32_t connectedSiteIndex() const override { return m_root.connectedSiteIndex(); }
    void AddEventRecver(platform::IEventReceiver* receiver) override { m_root.AddEventRecver(receiver); }
    void RemoveEventRecver(platform::IEventReceiver* receiver) override { m_root.RemoveEventRecver(receiver); }
    void connectSite(const QString& siteName, int modelId, const std::string& host, int port, const std::string& user,
                     const std::string& password) override {
        m_root.connectSite(siteName, modelId, host, port, user, password);
    }
    void disconnectSite() override { m_root.disconnectSite(); }
    bool siteClosing() const override {
        const bool closing = m_root.siteClosing();
        if (closing && takeEnd) std::exchange(takeEnd, nullptr)();
        return closing;
    }
    void setConnectedSiteIndex(int32_t index) override { m_root.setConnectedSiteIndex(index); }
    app::ConnectionNotices& notices() override { return m_root.notices(); }

private:
    app::SiteConnection& m_root;
};

// Connect pressed while a cancelled connection is ending waits for its end,
// which the root window tells: the dialog goes on even when its own copy of
// the end's report was taken before it began to wait (and so dropped as
// stale with the records before).
TEST_F(ConnectionWindowTest, TheEndOfACancelledConnectionTakenBeforeTheWaitStillLetsTheNextConnectGo) {
    struct Case {
        const char* name;
        bool upBeforeCancel;  // else cancelled while connecting
        int end;
    };
    const Case cases[] = {
        {"cancelled while connecting", false, API_EVENT_MAIN_CONNECT_FAILED},
        {"cancelled once up", true, API_EVENT_MAIN_DISCONNECTED},
    };
    EndTakenAfterTheAnswer site(root->site());
    dialog = std::make_unique<ConnectionWindowController>(site, platform::AppContext{client, queue, alerts}, sites,
                                                          path(), root.get());
    addSite("Door");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.clear();
        dialog->show();
        dialog->onConnect();
        ASSERT_EQ(client.connects().size(), 1u);
        if (c.upBeforeCancel) {
            client.deliverEvent(API_EVENT_MAIN_CONNECTED);
            queue.runPosted();
        }
        Child<QPushButton>(dialog, "cancelButton")->click();
        ASSERT_TRUE(root->site().siteClosing());

        dialog->show();
        site.takeEnd = [&] { client.deliverEvent(c.end); };
        dialog->onConnect();
        EXPECT_FALSE(site.takeEnd) << "the end was taken";
        queue.runPosted();
        EXPECT_EQ(client.connects().size(), 2u) << "the next connection went out";
        EXPECT_TRUE(dialog->connectionPending());
        EXPECT_FALSE(formEnabled());
        siteComesUp();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->connectionPending());
        EXPECT_TRUE(alerts.shown.empty());
        root->site().disconnectSite();
        client.deliverEvent(API_EVENT_MAIN_DISCONNECTED);
        queue.runPosted();
    }
    dialog.reset();  // before the site it was given
}

}  // namespace

namespace {

// Calls a function whenever the watched widget is enabled or disabled.
class EnabledWatcher final : public QObject {
public:
    EnabledWatcher(QWidget* widget, std::function<void()> changed) : m_changed(std::move(changed)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

// With the real client: a model that no back-end serves (or whose DVR does
// not answer) ends in the failure alert and an idle form, never a dialog
// that spins on.
TEST(ConnectionWithClientTest, ModelOneFailsBackToAnIdleFormWithItsAlert) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::OpenApiClient client;
    platform::QtMainQueue queue;
    testdoubles::RecordingAlerts alerts;
    SavedSiteList sites;
    app::RootWindowController root(
        platform::AppContext{client, queue, alerts},
        [](app::SiteConnection&, platform::AppContext, QWidget*) { return std::vector<app::MainViewController*>(); });
    root.start();
    ConnectionWindowController dialog(root.site(), platform::AppContext{client, queue, alerts}, sites,
                                      dir.filePath("DVRConnectionInfo.kvr"), &root);
    dialog.show();
    const int port = ClosedPort();
    ASSERT_NE(port, 0);
    Child<QLineEdit>(&dialog, "SiteName")->setText("Quaro site");
    Child<QComboBox>(&dialog, "cbTypeOfDVR")->setCurrentIndex(1);
    emit Child<QComboBox>(&dialog, "cbTypeOfDVR")->activated(1);
    Child<QLineEdit>(&dialog, "ipAddress")->setText("127.0.0.1");
    Child<QLineEdit>(&dialog, "portNumber")->setText(QString::number(port));
    Press(&dialog, "addButton");

    QEventLoop loop;
    auto settled = [&] {
        if (!alerts.shown.empty() && !dialog.connectionPending()) loop.quit();
    };
    alerts.onShow = settled;
    EnabledWatcher watcher(Child<QPushButton>(&dialog, "connectButton"), settled);
    dialog.onConnect();
    ASSERT_TRUE(dialog.connectionPending());
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(alerts.shown,
              (std::vector<Alert>{{"ERR_NETWORK", "FAILURE_UNREACHABLE", "OK",
                                   QString("The connection to the site \"Quaro site\" (127.0.0.1, port %1) could not "
                                           "be made.\n")
                                           .arg(port) +
                                       platform::Localized("ADVICE_ADDRESS_AND_PORT")}}));
    EXPECT_FALSE(dialog.connectionPending());
    EXPECT_TRUE(Child<QPushButton>(&dialog, "connectButton")->isEnabled());
    EXPECT_TRUE(Child<QProgressBar>(&dialog, "progressIndicator")->isHidden());
    EXPECT_EQ(root.site().nState(), app::kStateIdle);
    root.shutDownClient();
}

}  // namespace

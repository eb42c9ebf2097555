#include "app/ConnectionWindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <string.h>

#include <algorithm>
#include <string>

#include "app/SiteState.h"
#include "app/platform/Strings.h"

namespace app {

namespace {

constexpr int kMaxTextLength = static_cast<int>(SiteRecord::kTextUnits) - 1;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

// Spaces and tabs at both ends go; other white space stays.
QString TrimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Frames the current site while the list has the focus: the style's own
// mark is not seen over the selected row, which the current one mostly is.
class FocusFrameDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!(option.state & QStyle::State_HasFocus)) return;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        painter->save();
        painter->setPen(QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5));
        painter->restore();
    }
};

void Wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// Overwrites this copy of a password before it goes (other copies, a field's
// own, are Qt's to keep).
void WipeText(QString& s) {
    if (!s.isEmpty()) explicit_bzero(s.data(), static_cast<size_t>(s.size()) * sizeof(QChar));
    s.clear();
}

}  // namespace

std::vector<ModelInfo> ConnectionWindowController::getModelInfoByOEM() {
    return {
        {"- Not selected -", 0, "", ""},
        {"Quaro", 1, "administrator", "2000"},
        {"Zoln IP Plus Series", 6, "admin", "9010"},
    };
}

std::optional<QString> ConnectionWindowController::getModelName(int32_t modelId) {
    for (const ModelInfo& m : getModelInfoByOEM()) {
        if (m.modelNum == modelId) return m.name;
    }
    return std::nullopt;
}

int32_t ConnectionWindowController::getModelId(const QString& name) {
    for (const ModelInfo& m : getModelInfoByOEM()) {
        if (m.name == name) return m.modelNum;
    }
    return 0;
}

ConnectionWindowController::ConnectionWindowController(SiteConnection& site, platform::AppContext context,
                                                       SavedSiteList& sites, QString siteListPath, QWidget* parent)
    : QDialog(parent),
      m_site(site),
      m_context(context),
      m_sites(sites),
      m_siteListPath(std::move(siteListPath)),
      m_records(context.queue,
                platform::RecordReceiver::Record::SiteInfo | platform::RecordReceiver::Record::NetworkEvents) {
    buildWindow();
    connect(&m_records, &platform::RecordReceiver::networkEventReceived, this,
            &ConnectionWindowController::networkEventReceived);
    connect(&m_records, &platform::RecordReceiver::siteInfoReceived, this,
            &ConnectionWindowController::siteInfoReceived);
    // The list file is read once, when the window is first made.
    for (const ModelInfo& m : getModelInfoByOEM()) cbTypeOfDVR->addItem(m.name, m.modelNum);
    cbTypeOfDVR->setCurrentIndex(0);
    connect(&m_site.notices(), &ConnectionNotices::connectionEnded, this, &ConnectionWindowController::connectionEnded);
    m_sites.load(m_siteListPath);
    reloadTable();
    if (m_sites.count() > 0) {
        tvSiteList->setCurrentRow(0);
        ViewCurrentSite();
    }
}

// A child of the root window: it goes with it, after the client has stopped;
// closed, its receiver is registered no more.
ConnectionWindowController::~ConnectionWindowController() {
    for (auto& [name, password] : m_unsavedPasswords) WipeText(password);
}

void ConnectionWindowController::buildWindow() {
    setWindowTitle(platform::Localized("CONNECTION_TITLE"));
    // The texts a site record holds: each field keeps what fits and says
    // when an edit went beyond.
    auto makeField = [this](const char* labelKey) {
        auto* field = new QLineEdit(this);
        connect(field, &QLineEdit::textEdited, this,
                [this, field, labelKey](const QString& text) { keepWithinRecord(field, labelKey, text); });
        return field;
    };
    SiteName = makeField("SITE_NAME");
    cbTypeOfDVR = new QComboBox(this);
    ipAddress = makeField("ADDRESS");
    portNumber = new QLineEdit(this);
    portNumber->setValidator(new QIntValidator(kMinPort, kMaxPort, portNumber));
    userID = makeField("USER");
    userPassword = makeField("PASSWORD");
    userPassword->setEchoMode(QLineEdit::Password);
    chkSavePassword = new QCheckBox(platform::Localized("SAVE_PASSWORD"), this);
    chkSavePassword->setChecked(false);
    tvSiteList = new QListWidget(this);
    tvSiteList->setSelectionMode(QAbstractItemView::SingleSelection);
    tvSiteList->setItemDelegate(new FocusFrameDelegate(tvSiteList));
    connectButton = new QPushButton(platform::Localized("CONNECT"), this);
    cancelButton = new QPushButton(platform::Localized("CANCEL"), this);
    addButton = new QPushButton(platform::Localized("ADD"), this);
    modifyButton = new QPushButton(platform::Localized("MODIFY"), this);
    deleteButton = new QPushButton(platform::Localized("DELETE"), this);
    progressIndicator = new QProgressBar(this);
    progressIndicator->setRange(0, 0);  // busy
    progressIndicator->setTextVisible(false);
    progressIndicator->hide();
    formNote = new QLabel(this);
    formNote->setWordWrap(true);
    formNote->hide();
    // Return is Connect wherever the focus is: the other buttons never take
    // the default on themselves; Space presses the one that has the focus.
    connectButton->setDefault(true);
    for (QPushButton* b : {cancelButton, addButton, modifyButton, deleteButton}) b->setAutoDefault(false);
    const std::pair<QWidget*, const char*> names[] = {
        {SiteName, "SiteName"},
        {cbTypeOfDVR, "cbTypeOfDVR"},
        {ipAddress, "ipAddress"},
        {portNumber, "portNumber"},
        {userID, "userID"},
        {userPassword, "userPassword"},
        {tvSiteList, "tvSiteList"},
        {chkSavePassword, "chkSavePassword"},
        {connectButton, "connectButton"},
        {cancelButton, "cancelButton"},
        {addButton, "addButton"},
        {modifyButton, "modifyButton"},
        {deleteButton, "deleteButton"},
        {progressIndicator, "progressIndicator"},
        {formNote, "formNote"},
    };
    for (const auto& [widget, name] : names) widget->setObjectName(QString::fromLatin1(name));

    auto* form = new QFormLayout();
    form->addRow(platform::Localized("SITE_NAME"), SiteName);
    form->addRow(platform::Localized("DVR_MODEL"), cbTypeOfDVR);
    form->addRow(platform::Localized("ADDRESS"), ipAddress);
    form->addRow(platform::Localized("PORT"), portNumber);
    form->addRow(platform::Localized("USER"), userID);
    form->addRow(platform::Localized("PASSWORD"), userPassword);
    form->addRow(QString(), chkSavePassword);
    auto* siteButtons = new QHBoxLayout();
    siteButtons->addWidget(addButton);
    siteButtons->addWidget(modifyButton);
    siteButtons->addWidget(deleteButton);
    auto* right = new QVBoxLayout();
    right->addLayout(form);
    right->addWidget(formNote);
    right->addLayout(siteButtons);
    right->addStretch(1);
    auto* top = new QHBoxLayout();
    top->addWidget(tvSiteList, 1);
    top->addLayout(right, 2);
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(progressIndicator, 1);
    bottom->addStretch(0);
    bottom->addWidget(cancelButton);
    bottom->addWidget(connectButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    connect(cbTypeOfDVR, &QComboBox::activated, this, &ConnectionWindowController::onChangeDVRType);
    connect(tvSiteList, &QListWidget::currentRowChanged, this, &ConnectionWindowController::ViewCurrentSite);
    connect(connectButton, &QPushButton::clicked, this, &ConnectionWindowController::onConnect);
    connect(cancelButton, &QPushButton::clicked, this, &ConnectionWindowController::onCancel);
    connect(addButton, &QPushButton::clicked, this, &ConnectionWindowController::onAddSite);
    connect(modifyButton, &QPushButton::clicked, this, &ConnectionWindowController::onModifySite);
    connect(deleteButton, &QPushButton::clicked, this, &ConnectionWindowController::onDeleteSite);
    // Tab goes as the window reads: the list, the form, its buttons, then Cancel and Connect.
    QWidget* const chain[] = {tvSiteList,   SiteName,     cbTypeOfDVR,     ipAddress, portNumber,
                              userID,       userPassword, chkSavePassword, addButton, modifyButton,
                              deleteButton, cancelButton, connectButton};
    for (size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void ConnectionWindowController::keepWithinRecord(QLineEdit* field, const char* labelKey, const QString& text) {
    // A field's note stays until that field changes again or the form is
    // stored or replaced: an edit of another field does not hide it.
    const auto note = std::find_if(m_cutNotes.begin(), m_cutNotes.end(),
                                   [field](const std::pair<QLineEdit*, QString>& n) { return n.first == field; });
    if (note != m_cutNotes.end()) m_cutNotes.erase(note);
    if (text.size() > kMaxTextLength) {
        // Cut where the record's field ends, never inside a character.
        qsizetype kept = kMaxTextLength;
        if (text[kept - 1].isHighSurrogate()) --kept;
        const int cursor = field->cursorPosition();
        field->setText(text.left(kept));
        field->setCursorPosition(std::min<int>(cursor, static_cast<int>(kept)));
        m_cutNotes.emplace_back(
            field, platform::Localized("ERR_TEXT_TOO_LONG").arg(platform::Localized(labelKey)).arg(kMaxTextLength));
    }
    showCutNotes();
}

void ConnectionWindowController::showCutNotes() {
    QStringList lines;
    for (const auto& [field, line] : m_cutNotes) lines.append(line);
    const bool show = !lines.isEmpty();
    // The note makes the dialog taller where it does not fit (the layout
    // raises the window's minimum): as the note shrinks or goes, the dialog
    // gives that height back, unless the user made it taller since.
    const bool grownByNote = isVisible() && m_heightBeforeNote && height() <= minimumHeight();
    if (show && !m_heightBeforeNote && isVisible()) m_heightBeforeNote = height();
    formNote->setText(lines.join(QLatin1Char('\n')));
    formNote->setVisible(show);
    if (grownByNote) {
        layout()->activate();
        resize(width(), std::max(*m_heightBeforeNote, minimumHeight()));
    }
    if (!show) m_heightBeforeNote.reset();
}

void ConnectionWindowController::clearCutNotes() {
    m_cutNotes.clear();
    showCutNotes();
}

void ConnectionWindowController::reloadTable() {
    const int row = tvSiteList->currentRow();
    const QSignalBlocker block(tvSiteList);
    tvSiteList->clear();
    for (size_t i = 0; i < m_sites.count(); ++i) tvSiteList->addItem(m_sites.at(i).text(SiteRecord::Text::Name));
    if (row >= 0 && row < tvSiteList->count()) tvSiteList->setCurrentRow(row);
}

int ConnectionWindowController::selectedRow() const {
    const int row = tvSiteList->currentRow();
    return row >= 0 && static_cast<size_t>(row) < m_sites.count() ? row : -1;
}

bool ConnectionWindowController::selectSiteNamed(const QString& name) {
    for (size_t i = 0; i < m_sites.count(); ++i) {
        if (m_sites.at(i).text(SiteRecord::Text::Name) == name) {
            tvSiteList->setCurrentRow(static_cast<int>(i));
            ViewCurrentSite();
            return true;
        }
    }
    return false;
}

void ConnectionWindowController::ViewCurrentSite() {
    const int row = selectedRow();
    if (row < 0) return;
    const SiteRecord& record = m_sites.at(static_cast<size_t>(row));
    showModel(record.modelId());
    SiteName->setText(record.text(SiteRecord::Text::Name));
    ipAddress->setText(record.text(SiteRecord::Text::Address));
    userID->setText(record.text(SiteRecord::Text::User));
    portNumber->setText(QString::number(record.port()));
    const QString saved = record.text(SiteRecord::Text::Password);
    // A password typed for the site but not saved is kept for this run.
    const auto typed = m_unsavedPasswords.find(record.text(SiteRecord::Text::Name));
    userPassword->setText(saved.isEmpty() && typed != m_unsavedPasswords.end() ? typed->second : saved);
    // A site shown with its saved password keeps it saved.
    chkSavePassword->setChecked(!saved.isEmpty());
    clearCutNotes();
}

void ConnectionWindowController::showModel(int32_t modelId) {
    // A model the dialog does not offer (a list written elsewhere) shows as
    // itself, in an entry of its own after the offered ones, so that Modify
    // keeps it; it is never shown as another model, or as none.
    const int offered = static_cast<int>(getModelInfoByOEM().size());
    while (cbTypeOfDVR->count() > offered) cbTypeOfDVR->removeItem(offered);
    const int index = cbTypeOfDVR->findData(modelId);
    if (index >= 0) {
        cbTypeOfDVR->setCurrentIndex(index);
        return;
    }
    cbTypeOfDVR->addItem(platform::Localized("MODEL_NOT_OFFERED").arg(modelId), modelId);
    cbTypeOfDVR->setCurrentIndex(offered);
}

int32_t ConnectionWindowController::formModelId() const { return cbTypeOfDVR->currentData().toInt(); }

QString ConnectionWindowController::formName() const { return TrimSpacesAndTabs(SiteName->text()); }

void ConnectionWindowController::InitViewContent() {
    showModel(0);
    SiteName->clear();
    ipAddress->clear();
    userID->clear();
    portNumber->clear();
    userPassword->clear();
    chkSavePassword->setChecked(false);
    clearCutNotes();
}

void ConnectionWindowController::onChangeDVRType() {
    for (const ModelInfo& m : getModelInfoByOEM()) {
        if (m.name == cbTypeOfDVR->currentText()) {
            userID->setText(m.userId);
            portNumber->setText(m.portNum);
            return;
        }
    }
}

std::optional<int> ConnectionWindowController::checkedForm() {
    // An empty address would be saved, and only Connect would then find no such host.
    if (ipAddress->text().trimmed().isEmpty()) {
        m_context.alerts.showOver(this, "ERR_INTERNAL", "ERR_ADDRESS_EMPTY", "OK");
        return std::nullopt;
    }
    bool ok = false;
    const int port = portNumber->text().trimmed().toInt(&ok);
    if (!ok || port < kMinPort || port > kMaxPort) {
        m_context.alerts.showOver(this, "ERR_INTERNAL", "ERR_PORT_RANGE", "OK");
        return std::nullopt;
    }
    return port;
}

SiteRecord ConnectionWindowController::recordFromForm(int port) const {
    // A text too long for its field leaves it empty; the fields are limited
    // to what fits, so this happens only with pasted text beyond the limit.
    SiteRecord record = SiteRecord::makeNew();
    // The name as compared with the other sites' (trimmed), so that no two
    // look alike.
    record.setText(SiteRecord::Text::Name, formName());
    record.setText(SiteRecord::Text::Address, ipAddress->text());
    record.setText(SiteRecord::Text::User, userID->text());
    // With "save password" off the record carries none, so unchecking it
    // forgets a password saved before.
    if (chkSavePassword->isChecked()) record.setText(SiteRecord::Text::Password, userPassword->text());
    record.setModelId(formModelId());
    record.setPort(port);
    return record;
}

void ConnectionWindowController::storeForm(int row, int port) {
    forgetUnsavedPassword(m_sites.at(static_cast<size_t>(row)).text(SiteRecord::Text::Name));
    m_sites.replaceAt(static_cast<size_t>(row), recordFromForm(port));
    keepUnsavedPassword();
    save();
    reloadTable();
    SiteName->setText(formName());  // as stored
    clearCutNotes();
}

void ConnectionWindowController::keepUnsavedPassword() {
    // The file gets the password only with "save password" on; one typed
    // with it off stays with the site for this run, so the form still holds
    // it when the site is shown again.
    const QString name = formName();
    forgetUnsavedPassword(name);
    if (!chkSavePassword->isChecked() && !userPassword->text().isEmpty())
        m_unsavedPasswords[name] = userPassword->text();
}

void ConnectionWindowController::forgetUnsavedPassword(const QString& name) {
    const auto it = m_unsavedPasswords.find(name);
    if (it == m_unsavedPasswords.end()) return;
    WipeText(it->second);
    m_unsavedPasswords.erase(it);
}

void ConnectionWindowController::save() {
    // A failed save leaves the list in memory as changed; it is not reported.
    m_sites.save(m_siteListPath);
}

bool ConnectionWindowController::CheckIfExistSameSiteNameInList(const QString& name, int except) const {
    // A name stored untrimmed (a list written before names were trimmed)
    // counts as it looks.
    for (size_t i = 0; i < m_sites.count(); ++i) {
        if (static_cast<int>(i) != except && TrimSpacesAndTabs(m_sites.at(i).text(SiteRecord::Text::Name)) == name)
            return true;
    }
    return false;
}

bool ConnectionWindowController::checkedName(int row) {
    const QString trimmed = formName();
    if (trimmed.isEmpty()) {
        m_context.alerts.showOver(this, "ERR_INTERNAL", "ERR_SITE_NAME_EMPTY", "OK");
        return false;
    }
    if (CheckIfExistSameSiteNameInList(trimmed, row)) {
        m_context.alerts.showOver(this, "ERR_INTERNAL", "ERR_SITE_NAME_DUPLICATE", "OK");
        return false;
    }
    return true;
}

void ConnectionWindowController::onAddSite() {
    if (!checkedName(-1)) return;
    const auto port = checkedForm();
    if (!port) return;
    m_sites.insertAtFront(recordFromForm(*port));
    keepUnsavedPassword();
    save();
    reloadTable();
    SiteName->setText(formName());  // as stored
    clearCutNotes();
    // The new site stands in row 0: select it, as typed.
    const QSignalBlocker quiet(tvSiteList);
    tvSiteList->setCurrentRow(0);
}

void ConnectionWindowController::onModifySite() {
    const int row = selectedRow();
    if (row < 0) return;
    // A site keeps its name, or takes one no other site has.
    if (!checkedName(row)) return;
    const auto port = checkedForm();
    if (!port) return;
    storeForm(row, *port);
}

void ConnectionWindowController::onDeleteSite() {
    const int row = selectedRow();
    if (m_sites.count() == 0 || row < 0) return;
    forgetUnsavedPassword(m_sites.at(static_cast<size_t>(row)).text(SiteRecord::Text::Name));
    m_sites.removeAt(static_cast<size_t>(row));
    save();
    reloadTable();
    if (m_sites.count() == 0) {
        InitViewContent();
        return;
    }
    tvSiteList->setCurrentRow(std::min(row, static_cast<int>(m_sites.count()) - 1));
    ViewCurrentSite();
}

bool ConnectionWindowController::connectionPending() const {
    m_guiThread.assertOnThread("ConnectionWindowController::connectionPending");
    return m_step != Step::Idle;
}

void ConnectionWindowController::onConnect() {
    m_guiThread.assertOnThread("ConnectionWindowController::onConnect");
    const int row = selectedRow();
    if (row < 0) {
        m_context.alerts.showOver(this, "ERR_INTERNAL", "ERR_NO_SITE_SELECTED", "OK");
        return;
    }
    // One connection at a time: the client takes a new one only after the
    // previous site's disconnection has been reported.
    if (m_step == Step::Connecting) return;
    // The model first: no mending of the form's fields connects a model the
    // client does not serve, and choosing a model changes its user and port.
    const int32_t modelId = formModelId();
    if (modelId == 0) {
        m_context.alerts.showOver(this, "ERR_INTERNAL", "ERR_NOT_SUPPORTED_MODELID", "OK");
        return;
    }
    if (!getModelName(modelId)) {
        // A model of a list written elsewhere, which the form shows but does
        // not offer: choosing a model would not help, so the alert says which.
        m_context.alerts.showOver(this, "ERR_INTERNAL", "ERR_MODEL_NOT_SERVED", "OK",
                                  platform::Localized("MODEL_NOT_SERVED").arg(modelId));
        return;
    }
    // Connect stores the form first, as Modify does, with the same checks,
    // once it is sure to connect: a refused Connect changes nothing in the file.
    if (!checkedName(row)) return;
    const auto port = checkedForm();
    if (!port) return;
    storeForm(row, *port);
    m_site.setConnectedSiteIndex(row);
    // A connection still held (one whose live session the DVR dropped, say)
    // gives way to the new one.
    if (m_site.nState() > kStateIdle && !m_site.siteClosing()) m_site.disconnectSite();
    if (m_site.siteClosing()) {
        // The previous connection is ending (a matter of moments): the form
        // waits, busy, and connects on the report of its end.
        moveTo(Step::WaitingForEnd);
        setWindowEnable(false);
        return;
    }
    if (m_site.nState() > kStateIdle) return;  // a site not connected through the dialog

    std::string host = ipAddress->text().toStdString();
    std::string user = userID->text().toStdString();
    std::string password = userPassword->text().toStdString();
    setWindowEnable(false);
    moveTo(Step::Connecting);
    m_site.connectSite(m_sites.at(static_cast<size_t>(row)).text(SiteRecord::Text::Name), modelId, host, *port, user,
                       password);
    Wipe(password);
}

void ConnectionWindowController::onCancel() { close(); }

void ConnectionWindowController::setWindowEnable(bool enable) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{SiteName, cbTypeOfDVR, ipAddress, portNumber, userID, userPassword, tvSiteList,
                                         chkSavePassword, connectButton, addButton, modifyButton, deleteButton}) {
        w->setEnabled(enable);
    }
    // Cancel stays usable while connecting: it is the way out of a DVR that
    // does not answer.
    cancelButton->setEnabled(true);
    progressIndicator->setVisible(!enable);
}

void ConnectionWindowController::moveTo(Step step) {
    m_step = step;
    // A record taken before the form moved on (closed, or connecting anew)
    // belongs to the attempt before: it is dropped.
    m_records.dropTaken(platform::RecordReceiver::Record::SiteInfo | platform::RecordReceiver::Record::NetworkEvents);
}

void ConnectionWindowController::finishConnecting() {
    moveTo(Step::Idle);
    setWindowEnable(true);
    // The form's controls were off, and the focus went to Cancel, the one
    // left on: it goes back to Connect.
    if (focusWidget() == nullptr || focusWidget() == cancelButton) connectButton->setFocus(Qt::OtherFocusReason);
}

void ConnectionWindowController::connectionStep(int32_t code) {
    switch (m_step) {
        case Step::Idle:
            return;
        case Step::WaitingForEnd:
            return;  // the root window tells of the end (connectionEnded)
        case Step::Connecting:
            if (code == API_EVENT_MAIN_CONNECTED) {
                m_context.client.openLive(1);
            } else {
                finishConnecting();
            }
            return;
    }
}

void ConnectionWindowController::connectionEnded() {
    m_guiThread.assertOnThread("ConnectionWindowController::connectionEnded");
    // Told by the root window, which has taken the end itself: the dialog's
    // own copy of that report may have been dropped as stale when the form
    // began to wait.
    if (m_step != Step::WaitingForEnd) return;
    finishConnecting();
    onConnect();
}

void ConnectionWindowController::networkEventReceived(const platform::NetworkEvent& event) {
    m_guiThread.assertOnThread("ConnectionWindowController::networkEventReceived");
    // Opening the live session resets the decoders: only here, once the
    // record's forwarding has returned.
    connectionStep(event.code);
}

void ConnectionWindowController::siteInfoReceived() {
    m_guiThread.assertOnThread("ConnectionWindowController::siteInfoReceived");
    if (m_step != Step::Connecting) return;
    finishConnecting();
    close();
}

void ConnectionWindowController::done(int result) {
    m_guiThread.assertOnThread("ConnectionWindowController::done");
    // The window no longer follows the connection: a connection still being
    // made is cancelled, so that nothing is left waiting for it.
    m_site.RemoveEventRecver(&m_records);
    const bool connecting = m_step == Step::Connecting;
    if (m_step != Step::Idle) finishConnecting();
    if (connecting) m_site.disconnectSite();
    QDialog::done(result);
}

void ConnectionWindowController::showEvent(QShowEvent* event) {
    m_guiThread.assertOnThread("ConnectionWindowController::showEvent");
    m_site.AddEventRecver(&m_records);
    QDialog::showEvent(event);
}

}  // namespace app

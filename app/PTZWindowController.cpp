/*
 * Builds a tool window of camera buttons and turns holding one, or holding an arrow key, into a
 * start command and letting go into a stop. Mouse and keyboard meet in startAction and stopAction,
 * which send to the channel given to setSelectedChannel and do nothing while it is negative.
 * m_arrowHeld remembers an arrow move, so key release, loss of activation, hiding and closing can
 * all end it through releaseArrow. Closing clears the channel, so one has to be selected again
 * afterwards.
 */
#include "app/PTZWindowController.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "app/ChildWindow.h"
#include "app/platform/ClientApi.h"

namespace app {

namespace {

struct PadButton {
    int action;
    const char* label;
    int row, column;
};

// In pad order: the eight directions around the centre, then the lens rows.
constexpr PadButton kPad[PTZWindowController::kPadButtons] = {
    {MDSI_PTZ_UP_LEFT, "\u2196", 0, 0},   {MDSI_PTZ_UP, "\u2191", 0, 1},         {MDSI_PTZ_UP_RIGHT, "\u2197", 0, 2},
    {MDSI_PTZ_LEFT, "\u2190", 1, 0},      {MDSI_PTZ_RIGHT, "\u2192", 1, 2},      {MDSI_PTZ_DOWN_LEFT, "\u2199", 2, 0},
    {MDSI_PTZ_DOWN, "\u2193", 2, 1},      {MDSI_PTZ_DOWN_RIGHT, "\u2198", 2, 2}, {MDSI_PTZ_ZOOM_IN, "Zoom +", 3, 0},
    {MDSI_PTZ_ZOOM_OUT, "Zoom -", 3, 2},  {MDSI_PTZ_FOCUS_IN, "Focus +", 4, 0},  {MDSI_PTZ_FOCUS_OUT, "Focus -", 4, 2},
    {MDSI_PTZ_IRIS_OPEN, "Iris +", 5, 0}, {MDSI_PTZ_IRIS_CLOSE, "Iris -", 5, 2},
};

// The buttons' face; their labels are written over it at the screen's scale.
QImage PadFace() {
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(QColor(60, 64, 72));
    return image;
}

}  // namespace

PTZWindowController::PTZWindowController(platform::IClientApi& client, QWidget* parent)
    : QWidget(parent, Qt::Tool), m_client(client) {
    setWindowTitle(QStringLiteral("PTZ"));
    CloseOnEscape(this);
    auto* layout = new QVBoxLayout(this);
    m_channelLabel = new QLabel(this);
    m_channelLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_channelLabel);
    auto* grid = new QGridLayout();
    // m_buttons and kPad have the same length and share their index, which padAction relies on to
    // get from a widget back to its command.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        auto* button = new ClickableImage(this);
        connect(button, &ClickableImage::pressed, this, [this, action = kPad[i].action] { startAction(action); });
        connect(button, &ClickableImage::released, this, &PTZWindowController::stopAction);
        button->setImage(PadFace());
        button->setCaption(QString::fromUtf8(kPad[i].label));
        button->setFixedSize(64, 40);
        grid->addWidget(button, kPad[i].row, kPad[i].column);
        m_buttons[i] = button;
    }
    layout->addLayout(grid);
    // Shown on the pad; every command runs at full speed.
    m_speedSlider = new QSlider(Qt::Horizontal, this);
    m_speedSlider->setRange(0, 100);
    m_speedSlider->setSingleStep(1);
    m_speedSlider->setValue(50);
    layout->addWidget(m_speedSlider);
}

void PTZWindowController::setSelectedChannel(int64_t channel) {
    m_selectedChannel = channel;
    // Channels count from 0 and are shown from 1, so channel 0 reads 1.
    m_channelLabel->setText(QString::number(channel + 1));
}

int PTZWindowController::padAction(const ClickableImage* button) const {
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i] == button) return kPad[i].action;
    }
    return 0;
}

void PTZWindowController::startAction(int action) {
    if (m_selectedChannel < 0 || action == 0) return;
    m_client.ptzControl(action, static_cast<int>(m_selectedChannel));
}

void PTZWindowController::stopAction() {
    // The button that took the press also takes the release, wherever the mouse is.
    if (m_selectedChannel < 0) return;
    m_client.ptzControl(MDSI_PTZ_STOP, static_cast<int>(m_selectedChannel));
}

void PTZWindowController::closeEvent(QCloseEvent* event) {
    // Has to come before the channel is cleared: stopAction sends nothing for a negative channel,
    // so a camera moved by a held arrow would go on moving.
    releaseArrow();
    m_selectedChannel = -1;
    QWidget::closeEvent(event);
}

namespace {

// The direction of an arrow key; 0 for any other key.
int ArrowAction(int key) {
    switch (key) {
        case Qt::Key_Up:
            return MDSI_PTZ_UP;
        case Qt::Key_Down:
            return MDSI_PTZ_DOWN;
        case Qt::Key_Left:
            return MDSI_PTZ_LEFT;
        case Qt::Key_Right:
            return MDSI_PTZ_RIGHT;
        default:
            return 0;
    }
}

}  // namespace

void PTZWindowController::keyPressEvent(QKeyEvent* event) {
    const int action = ArrowAction(event->key());
    // Arrows can carry the keypad modifier, so it is masked out; with Ctrl, Shift or another
    // modifier the key is left to the base class.
    if (action == 0 || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A key held repeats its press; one move at a time.
    if (event->isAutoRepeat() || m_arrowHeld != 0) return;
    m_arrowHeld = event->key();
    startAction(action);
}

void PTZWindowController::keyReleaseEvent(QKeyEvent* event) {
    // With Up held and Left pressed and let go, Left started no move, so its release goes to the
    // base class and the camera keeps moving up until Up is released.
    if (m_arrowHeld == 0 || event->key() != m_arrowHeld) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    if (!event->isAutoRepeat()) releaseArrow();
}

// The release of a key held goes to the window active then.
void PTZWindowController::changeEvent(QEvent* event) {
    // The event comes on gaining activation as well as on losing it, so the window's present state
    // decides.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) releaseArrow();
    QWidget::changeEvent(event);
}

void PTZWindowController::hideEvent(QHideEvent* event) {
    releaseArrow();
    QWidget::hideEvent(event);
}

void PTZWindowController::releaseArrow() {
    // Several events can end the same move; the first clears m_arrowHeld and sends the stop, and
    // later calls return here, so hiding an idle pad sends nothing.
    if (m_arrowHeld == 0) return;
    m_arrowHeld = 0;
    stopAction();
}

}  // namespace app

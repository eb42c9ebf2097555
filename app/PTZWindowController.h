#pragma once

// The PTZ pad: while a pad button is held the selected channel's camera
// moves (or zooms, focuses, opens or closes its iris); the release stops it.
// Nothing is sent while no channel is selected. From the keyboard: each pad
// button is a stop of the Tab chain, held with Space, Return or Enter; the
// arrow keys held anywhere on the pad (but on the slider) are its four
// directions. A key's repeats (marked as such by platform::KeyHoldFilter,
// however the window system sends them) start nothing more, and its
// release, or the pad losing the keyboard while it is held, stops.

#include <QWidget>

#include <array>
#include <cstdint>

#include "app/ClickableImage.h"

class QKeyEvent;
class QLabel;
class QSlider;

namespace platform {
class IClientApi;
}

namespace app {

class PTZWindowController final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadButtons = 14;

    // parent: the window the pad stands over.
    explicit PTZWindowController(platform::IClientApi& client, QWidget* parent = nullptr);

    void setSelectedChannel(int64_t channel);
    int64_t selectedChannel() const { return m_selectedChannel; }

    QLabel* channelLabelForTest() const { return m_channelLabel; }
    QSlider* speedSliderForTest() const { return m_speedSlider; }
    // The pad buttons: LU, CU, RU, LC, RC, LD, CD, RD, zoom in/out, focus in/out, iris on/off.
    const std::array<ClickableImage*, kPadButtons>& padButtonsForTest() const { return m_buttons; }
    // The PTZ action a pad button sends; 0 for a widget that is none of them.
    int padAction(const ClickableImage* button) const;

protected:
    // Closing hides the window and clears the channel.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A pad button pressed: its PTZ action; released: the stop.
    void startAction(int action);
    void stopAction();
    // The arrow key held is let go, or will not be heard of again: the stop.
    void releaseArrow();

    platform::IClientApi& m_client;
    int64_t m_selectedChannel = -1;
    QLabel* m_channelLabel = nullptr;
    QSlider* m_speedSlider = nullptr;
    std::array<ClickableImage*, kPadButtons> m_buttons{};
    int m_arrowHeld = 0;  // the arrow key whose press started a move; 0: none
};

}  // namespace app

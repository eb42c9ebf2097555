#pragma once

// A tile of the split view, and the image button of the PTZ pad: a picture
// stretched over the widget that says what the mouse did to it: pressed and
// released, and for a tile, clicked with its channel. Tiles made for the
// split view carry three overlay texts: the camera name and the time drawn
// outlined, the PTZ mark. An image button takes the keyboard too: Space,
// Return or Enter held on it is a press, its release the release (a key's
// repeats, which platform::KeyHoldFilter marks however the window system
// sends them, are no new presses), and its frame shows the focus. A tile takes
// no focus of its own: the zone it stands in does, and marks the tile the
// keyboard is on (setFocusMark).

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdint>

class QKeyEvent;
class QLabel;
class QMouseEvent;

namespace app {

// White text with a black outline, so that it reads over any picture: at 13
// points (the time), or in the font given (the camera name), whatever the
// font of the widget.
class OutlineTextField final : public QWidget {
    Q_OBJECT
public:
    explicit OutlineTextField(QWidget* parent = nullptr);
    OutlineTextField(const QFont& font, QWidget* parent);
    void setText(const QString& text);
    QString text() const { return m_sValue; }
    // The text's width with its outline.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_sValue;
    QFont m_font;
    // The outlined text as last drawn: a tile repaints its overlays with
    // every picture, and building and stroking the text's outline each time
    // takes most of the window's drawing.
    QPixmap m_drawn;
};

class ClickableImage final : public QWidget {
    Q_OBJECT
public:
    enum FrameStyle { kFrameNone = 0, kFrameGroove = 3 };
    static constexpr int kOverlayHeight = 18;

    // A split-view tile of the given size with its overlays (not shown until
    // the tile manager shows them): channel -1, empty.
    ClickableImage(const QSize& size, QWidget* parent);
    // An image button: no overlays, channel 0, not empty.
    explicit ClickableImage(QWidget* parent);

    bool IsEmpty() const { return m_isEmpty; }
    void setIsEmpty(bool empty) { m_isEmpty = empty; }
    int64_t channelNumber() const { return m_channelNumber; }
    void setChannelNumber(int64_t c) { m_channelNumber = c; }

    OutlineTextField* channelText() const { return m_channelText; }
    QLabel* ptzText() const { return m_ptzText; }
    OutlineTextField* TimeText() const { return m_timeText; }

    const QImage& image() const { return m_image; }
    // Shows the picture stretched over the tile (each axis on its own).
    void setImage(QImage image);
    // The picture of a tile without one of its channel, which the tile
    // writes "NO VIDEO" over.
    void setPlaceholder(QImage image);
    // An image button's words, written over its picture at the screen's scale.
    void setCaption(const QString& caption);
    FrameStyle frameStyle() const { return m_frameStyle; }
    void setFrameStyle(FrameStyle style);
    // The keyboard is on this tile: its frame shows the focus.
    bool focusMarkForTest() const { return m_focusMark; }
    void setFocusMark(bool marked);

signals:
    // Every press, the second of a double click too.
    void pressed();
    // The release of a press on this widget, wherever the mouse is by then.
    void released();
    // A tile's every press, with its channel and the press's time (ms), by
    // which the presses of a click run are counted.
    void clicked(int channel, qint64 pressTimeMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void press(const QMouseEvent& event);
    // The key held on an image button is let go, or the button loses the
    // keyboard while it is held: the release.
    void releaseKey();

    bool m_isEmpty = false;
    int64_t m_channelNumber = 0;
    QImage m_image;
    bool m_placeholder = false;
    QString m_caption;
    FrameStyle m_frameStyle = kFrameNone;
    bool m_focusMark = false;
    int m_keyHeld = 0;  // the key whose press was the image button's press; 0: none
    OutlineTextField* m_channelText = nullptr;
    QLabel* m_ptzText = nullptr;
    OutlineTextField* m_timeText = nullptr;
};

}  // namespace app

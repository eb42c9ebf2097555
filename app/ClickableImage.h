#pragma once

// A tile of the split view, and the image button of the PTZ pad: a picture
// stretched over the widget that hands its mouse events to a delegate.
// Tiles made for the split view carry three overlay texts.

#include <QImage>
#include <QWidget>

#include <cstdint>

class QLabel;
class QMouseEvent;

namespace app {

class ClickableImage;

class IClickableImageDelegate {
public:
    virtual ~IClickableImageDelegate() = default;
    // Every press, the second of a double click too.
    virtual void mouseDown(QMouseEvent* event, ClickableImage* sender) = 0;
    virtual void mouseUp(QMouseEvent* event, ClickableImage* sender) = 0;
    virtual void mouseDragged(QMouseEvent* event, ClickableImage* sender) = 0;
};

// White text with a black outline at 13 points, whatever the font of the widget.
class OutlineTextField final : public QWidget {
public:
    explicit OutlineTextField(QWidget* parent = nullptr);
    void setStringValue(const QString& text);
    QString stringValue() const { return m_sValue; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_sValue;
};

class ClickableImage final : public QWidget {
public:
    enum FrameStyle { kFrameNone = 0, kFrameGroove = 3 };
    // Overlay tags.
    static constexpr int kChannelTextTag = 901;
    static constexpr int kPtzTextTag = 903;
    static constexpr int kTimeTextTag = 905;
    static constexpr int kOverlayHeight = 18;

    // A split-view tile with its overlays (not shown until the tile manager
    // shows them): channel -1, empty.
    ClickableImage(const QRect& frame, QWidget* parent);
    // An image button: no overlays, channel 0, not empty.
    explicit ClickableImage(QWidget* parent);

    IClickableImageDelegate* delegate() const { return m_delegate; }
    void setDelegate(IClickableImageDelegate* d) { m_delegate = d; }
    bool IsEmpty() const { return m_isEmpty; }
    void setIsEmpty(bool empty) { m_isEmpty = empty; }
    int64_t channelNumber() const { return m_channelNumber; }
    void setChannelNumber(int64_t c) { m_channelNumber = c; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    QLabel* channelText() const { return m_channelText; }
    QLabel* ptzText() const { return m_ptzText; }
    OutlineTextField* TimeText() const { return m_timeText; }

    const QImage& image() const { return m_image; }
    // Shows the picture stretched over the tile (each axis on its own).
    void setImage(QImage image);
    FrameStyle frameStyle() const { return m_frameStyle; }
    void setFrameStyle(FrameStyle style);
    // Takes the frame and moves the time and PTZ texts along the upper edge.
    void setTileFrame(const QRect& frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void placeOverlays();

    IClickableImageDelegate* m_delegate = nullptr;
    bool m_isEmpty = false;
    int64_t m_channelNumber = 0;
    int m_tag = 0;
    QImage m_image;
    FrameStyle m_frameStyle = kFrameNone;
    QLabel* m_channelText = nullptr;
    QLabel* m_ptzText = nullptr;
    OutlineTextField* m_timeText = nullptr;
    int m_channelTextWidth = 0;
};

}  // namespace app

#include "app/ClickableImage.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace app {

namespace {

QFont OverlayFont() {
    QFont font;
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

QLabel* MakeOverlay(QWidget* parent, const QColor& colour, int tag, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setFont(OverlayFont());
    QPalette palette = label->palette();
    QColor translucent = colour;
    translucent.setAlphaF(0.8f);
    palette.setColor(QPalette::WindowText, translucent);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setProperty("tag", tag);
    label->hide();
    return label;
}

}  // namespace

OutlineTextField::OutlineTextField(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OutlineTextField::setStringValue(const QString& text) {
    if (text == m_sValue) return;
    m_sValue = text;
    update();
}

void OutlineTextField::paintEvent(QPaintEvent*) {
    if (m_sValue.isEmpty()) return;
    QFont font;
    font.setPixelSize(13);
    QPainterPath path;
    path.addText(1, 1 + QFontMetrics(font).ascent(), font, m_sValue);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, QPen(Qt::black, 3.0));  // the outline first, the fill over it
    painter.fillPath(path, Qt::white);
}

ClickableImage::ClickableImage(const QRect& frame, QWidget* parent)
    : QWidget(parent), m_isEmpty(true), m_channelNumber(-1) {
    setGeometry(frame);
    m_channelText = MakeOverlay(this, Qt::white, kChannelTextTag, Qt::AlignLeft);
    m_ptzText = MakeOverlay(this, Qt::green, kPtzTextTag, Qt::AlignRight);
    m_timeText = new OutlineTextField(this);
    m_timeText->setProperty("tag", kTimeTextTag);
    m_timeText->hide();
    // The name keeps the width it got when the tile was made.
    m_channelTextWidth = 4 * frame.width() / 5;
    placeOverlays();
}

ClickableImage::ClickableImage(QWidget* parent) : QWidget(parent) {}

void ClickableImage::placeOverlays() {
    if (m_timeText == nullptr) return;
    const int w = width();
    const int h = height();
    // Upper edge for the time and PTZ mark, lower left corner for the name.
    m_timeText->setGeometry(3, 0, w / 2, kOverlayHeight);
    m_ptzText->setGeometry(w / 2, 0, w / 2, kOverlayHeight);
    m_channelText->setGeometry(3, h - 3 - kOverlayHeight, m_channelTextWidth, kOverlayHeight);
}

void ClickableImage::setTileFrame(const QRect& frame) {
    setGeometry(frame);
    placeOverlays();
}

void ClickableImage::setImage(QImage image) {
    m_image = std::move(image);
    update();
}

void ClickableImage::setFrameStyle(FrameStyle style) {
    if (style == m_frameStyle) return;
    m_frameStyle = style;
    update();
}

void ClickableImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_image.isNull()) painter.drawImage(rect(), m_image);
    if (m_frameStyle == kFrameGroove) {
        painter.setPen(QPen(QColor(255, 200, 0), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void ClickableImage::mousePressEvent(QMouseEvent* event) {
    if (m_delegate != nullptr) m_delegate->mouseDown(event, this);
}

void ClickableImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt reports a second press as this event only: it is a press all the same.
    if (m_delegate != nullptr) m_delegate->mouseDown(event, this);
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event) {
    if (m_delegate != nullptr) m_delegate->mouseUp(event, this);
}

void ClickableImage::mouseMoveEvent(QMouseEvent* event) {
    if (m_delegate != nullptr) m_delegate->mouseDragged(event, this);
}

}  // namespace app

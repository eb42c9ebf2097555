#include "app/ClickableImage.h"

#include <QFontInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr qreal kOverlayHeightF = ClickableImage::kOverlayHeight;

QFont OverlayFont() {
    QFont font;
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

QFont TimeFont() {
    QFont font;
    font.setPixelSize(13);
    return font;
}

QLabel* MakeOverlay(QWidget* parent, const QColor& colour, Qt::Alignment alignment) {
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
    // The overlays never hold a tile bigger than the grid makes it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setFixedHeight(ClickableImage::kOverlayHeight);
    label->hide();
    return label;
}

}  // namespace

OutlineTextField::OutlineTextField(QWidget* parent) : OutlineTextField(TimeFont(), parent) {}

OutlineTextField::OutlineTextField(const QFont& font, QWidget* parent) : QWidget(parent), m_font(font) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(ClickableImage::kOverlayHeight);
}

void OutlineTextField::setText(const QString& text) {
    if (text == m_sValue) return;
    m_sValue = text;
    m_drawn = QPixmap();
    updateGeometry();
    update();
}

QSize OutlineTextField::sizeHint() const {
    return {QFontMetrics(m_font).horizontalAdvance(m_sValue) + 4, ClickableImage::kOverlayHeight};
}

void OutlineTextField::paintEvent(QPaintEvent*) {
    if (m_sValue.isEmpty()) return;
    const qreal ratio = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawn.devicePixelRatio() != ratio) {
        QPainterPath path;
        path.addText(1, 1 + QFontMetrics(m_font).ascent(), m_font, m_sValue);
        // The text and its outline, 1.5 pixels beyond the glyphs.
        const QRectF extent = path.controlPointRect().adjusted(-2, -2, 2, 2);
        const QSize size(static_cast<int>(std::ceil(std::max<qreal>(extent.right(), 1) * ratio)),
                         static_cast<int>(std::ceil(std::max<qreal>(extent.bottom(), kOverlayHeightF) * ratio)));
        m_drawn = QPixmap(size);
        m_drawn.setDevicePixelRatio(ratio);
        m_drawn.fill(Qt::transparent);
        QPainter painter(&m_drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.strokePath(path, QPen(Qt::black, 3.0));  // the outline first, the fill over it
        painter.fillPath(path, Qt::white);
    }
    QPainter(this).drawPixmap(0, 0, m_drawn);
}

ClickableImage::ClickableImage(const QSize& size, QWidget* parent)
    : QWidget(parent), m_isEmpty(true), m_channelNumber(-1) {
    resize(size);
    // A tile paints every pixel it covers: the view under it is not painted
    // first on each of its pictures.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The name is outlined as the time is: a plain white name vanishes over a
    // white part of the picture.
    m_channelText = new OutlineTextField(OverlayFont(), this);
    m_channelText->hide();
    m_ptzText = MakeOverlay(this, Qt::green, Qt::AlignRight);
    m_timeText = new OutlineTextField(this);
    m_timeText->hide();
    for (QWidget* top : {static_cast<QWidget*>(m_timeText), static_cast<QWidget*>(m_ptzText)}) {
        QSizePolicy policy = top->sizePolicy();
        policy.setRetainSizeWhenHidden(true);  // each keeps its half of the upper edge
        top->setSizePolicy(policy);
    }
    // The name keeps at most the width it got when the tile was made.
    m_channelText->setMaximumWidth(4 * size.width() / 5);
    // Time and PTZ mark share the upper edge, the name sits in the lower left
    // corner; the layout keeps them there whatever size the grid gives the tile.
    auto* overlays = new QGridLayout(this);
    overlays->setContentsMargins(3, 0, 0, 3);
    overlays->setSpacing(0);
    overlays->addWidget(m_timeText, 0, 0);
    overlays->addWidget(m_ptzText, 0, 1);
    overlays->setRowStretch(1, 1);
    overlays->addWidget(m_channelText, 2, 0, 1, 2, Qt::AlignLeft);
    overlays->setColumnStretch(0, 1);
    overlays->setColumnStretch(1, 1);
}

ClickableImage::ClickableImage(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

void ClickableImage::setImage(QImage image) {
    m_image = std::move(image);
    m_placeholder = false;
    update();
}

void ClickableImage::setPlaceholder(QImage image) {
    setImage(std::move(image));
    m_placeholder = true;
}

void ClickableImage::setCaption(const QString& caption) {
    m_caption = caption;
    update();
}

void ClickableImage::setFrameStyle(FrameStyle style) {
    if (style == m_frameStyle) return;
    m_frameStyle = style;
    update();
}

void ClickableImage::setFocusMark(bool marked) {
    if (marked == m_focusMark) return;
    m_focusMark = marked;
    update();
}

void ClickableImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_image.isNull()) {
        painter.drawImage(rect(), m_image);
    } else if (testAttribute(Qt::WA_OpaquePaintEvent)) {
        painter.fillRect(rect(), palette().window());
    }
    // Written at the screen's scale, in a size that follows a large tile's.
    if (m_placeholder) {
        // Never smaller than the window's own text.
        QFont words = font();
        words.setPixelSize(std::max(QFontInfo(words).pixelSize(), height() / 20));
        painter.setFont(words);
        painter.setPen(QColor(90, 90, 96));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("NO VIDEO"));
    }
    if (!m_caption.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_caption);
    }
    if (m_frameStyle == kFrameGroove) {
        painter.setPen(QPen(QColor(255, 200, 0), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
    if (m_focusMark) {
        // Inside the selection's frame, white edged with black: it reads over
        // any picture.
        const QRect ring = rect().adjusted(5, 5, -6, -6);
        painter.setPen(QPen(Qt::black, 4));
        painter.drawRect(ring);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRect(ring);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void ClickableImage::press(const QMouseEvent& event) {
    emit pressed();
    if (m_channelText != nullptr)
        emit clicked(static_cast<int>(m_channelNumber), static_cast<qint64>(event.timestamp()));
}

void ClickableImage::mousePressEvent(QMouseEvent* event) { press(*event); }

// Qt reports a second press as this event only: it is a press all the same.
void ClickableImage::mouseDoubleClickEvent(QMouseEvent* event) { press(*event); }

void ClickableImage::mouseReleaseEvent(QMouseEvent*) { emit released(); }

void ClickableImage::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool pressKey = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!pressKey || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A key held repeats its press: only the first one presses.
    if (event->isAutoRepeat() || m_keyHeld != 0) return;
    m_keyHeld = key;
    emit pressed();
}

void ClickableImage::keyReleaseEvent(QKeyEvent* event) {
    if (m_keyHeld == 0 || event->key() != m_keyHeld) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    if (!event->isAutoRepeat()) releaseKey();
}

void ClickableImage::releaseKey() {
    if (m_keyHeld == 0) return;
    m_keyHeld = 0;
    emit released();
}

void ClickableImage::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

// Its release would go to another control, or to none.
void ClickableImage::focusOutEvent(QFocusEvent* event) {
    releaseKey();
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace app

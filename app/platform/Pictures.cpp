#include "app/platform/Pictures.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <cstdint>

namespace platform {

QImage PictureFromRecord(const _CallbackItem_VideoFrame& frame) {
    if (frame.pImage == nullptr || frame.nWidth <= 0 || frame.nHeight <= 0) return {};
    if (frame.nImageSize <= 0) return {};
    // In 64 bits: two 31-bit sides times 4 cannot overflow. Once it fits the
    // 32-bit size, a row's byte count fits an int too.
    const uint64_t needed = uint64_t{static_cast<uint32_t>(frame.nWidth)} * static_cast<uint32_t>(frame.nHeight) * 4;
    if (needed > static_cast<uint64_t>(frame.nImageSize)) return {};
    // A copy in the painter's own format, 0xffRRGGBB, made in one pass on
    // this thread. Drawn scaled into a tile, any other format goes through
    // Qt's generic path, which converts each line and wakes its thread pool on
    // every paint of every tile.
    QImage out(frame.nWidth, frame.nHeight, QImage::Format_RGB32);
    if (out.isNull()) return {};
    const auto* in = static_cast<const uint8_t*>(frame.pImage);
    const auto width = static_cast<size_t>(frame.nWidth);
    for (int y = 0; y < frame.nHeight; ++y) {
        const uint8_t* from = in + static_cast<size_t>(y) * width * 4;
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* pixel = from + 4 * x;  // red, green, blue, unused
            to[x] = 0xFF000000u | (uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2];
        }
    }
    return out;
}

QSize SnapshotPictureSize(QSize picture) {
    const int w = picture.width();
    const int h = picture.height();
    return {w, 2 * static_cast<int64_t>(h) < w ? 2 * h : h};
}

int CaptionBandHeight() { return QFontMetrics(QGuiApplication::font()).height(); }

QImage CaptionedPicture(const QImage& picture, const QString& caption) {
    const QSize size = SnapshotPictureSize(picture.size());
    const int band = CaptionBandHeight();
    QImage out(size.width(), size.height() + band, QImage::Format_ARGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(QPoint(0, 0), size), picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setFont(QGuiApplication::font());
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, size.height(), size.width(), band), Qt::AlignLeft | Qt::AlignVCenter, caption);
    painter.end();
    return out;
}

bool WriteJpegFile(const QImage& image, const QString& path) {
    if (image.isNull()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, "jpg");
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace platform

#pragma once

// Pictures of the core as images, and the captioned JPEG snapshot.

#include <QImage>
#include <QString>

#include "OpenApiSDK/APIObject/APICallbackItem.h"

namespace platform {

// An opaque copy of a record's RGBA picture (its alpha byte is not used), made
// on the thread that delivers the record, since its pixels are valid only
// during the call. A null image when the record does not describe a whole
// picture: no pixels, a side of 0 or less, or fewer bytes than
// width x height x 4.
QImage PictureFromRecord(const _CallbackItem_VideoFrame& frame);

// The picture part of a snapshot: the picture's size, with the height doubled
// when the picture is more than twice as wide as high.
QSize SnapshotPictureSize(QSize picture);

// The picture stretched to SnapshotPictureSize above a band one line of the
// default font high that holds the caption, white on black.
QImage CaptionedPicture(const QImage& picture, const QString& caption);
// Height of the caption band.
int CaptionBandHeight();

// Writes the image as a JPEG file: written aside, then put in place. False
// when it cannot be written.
bool WriteJpegFile(const QImage& image, const QString& path);

}  // namespace platform

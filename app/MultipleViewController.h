#pragma once

// The tile manager of the split views: the six layouts and six pages, the
// pool of tiles by channel, which tile shows which channel, the overlay
// texts, drawing pictures, the channel selection (the channels on screen,
// told by selectionChanged whenever the tiles are placed), selection and zoom
// by mouse and by keyboard, and the captioned snapshot of one tile. It is the
// one keeper of the selection: the views send what it tells. The GUI thread's
// (m_guiThread).

#include <QImage>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/ClickableImage.h"
#include "app/MultiViewLayout.h"
#include "basekit/thread/OwnerThread.h"

namespace app {

// OSD flags.
enum : int64_t { kOsdChannelName = 1, kOsdTime = 2, kOsdPtz = 4 };

// The picture a tile shows when it has none of its channel.
const QImage& DefaultPicture();

class MultipleViewController final : public QObject {
    Q_OBJECT
public:
    using SiteInfoSource = std::function<_CallbackItem_SiteInfo()>;

    // siteInfo: the connected site's description (all zero without one).
    explicit MultipleViewController(SiteInfoSource siteInfo);
    ~MultipleViewController() override;

    // The zone the tiles are placed in; the manager gives it the layout that
    // places them in whatever size the zone gets.
    void setMovieZone(QWidget* zone);
    MovieZoneLayout* zoneLayout() const;
    QWidget* movieZone() const;

    void setDivSeqByPageBtn(int32_t layout, int32_t offset);
    void setDivSeqByOffsetBtn(int32_t page);
    // The first channel setDivSeqByPageBtn(layout, offset) would show.
    int32_t firstChannelOf(int32_t layout, int32_t offset) const;
    // For a site of that many channels: a layout whose page begins beyond
    // them goes back to its first page, the tiles on screen too.
    void keepPagesWithin(int32_t channels);
    static int32_t getStartChBySeq(int32_t page) { return PageBase(page); }
    // The tiles' overlays from the site's description, and the selected
    // camera told again with its name (channelSelected).
    void RefreshOSD();
    void SetOSDVisible(int64_t flags);
    // Draws the picture into the channel's tile when it is on screen; true then.
    bool DrawImageAtCh(int32_t channel, const QImage& picture, const std::optional<QString>& time);
    int DrawDefaultImage();
    // Every tile loses its camera name, PTZ mark and time: no site is connected.
    void ClearTileTexts();
    sMultiViewChannelMask getChannelMask() const;
    int64_t getViewCount() const;
    bool IsImageEmpty(int64_t channel) const;
    // Writes the captioned JPEG of the channel's tile; false when no tile on
    // screen shows the channel or the file cannot be written.
    bool SaveImageToFile(int64_t channel, const QString& path, const QString& time);

    // Whether a tile on screen shows the channel.
    bool channelOnScreen(int channel) const;
    // Brings a channel of the page buttons' (0-63) that no tile shows on
    // screen: the page of the layout in use that holds it (zoomed in, the
    // zoom moves to it). The page now shown; none when nothing moved.
    std::optional<int32_t> showChannel(int32_t channel);

    // A press on the channel's tile at that time: selection and zoom by the
    // press's number in its click run.
    void tilePressed(int channel, qint64 pressTimeMs);

    // The tile the keyboard is on: the one selected, which is always in
    // sight (none only before the first placing).
    ClickableImage* currentTile() const;
    // Whether the zone has the keyboard's focus: the current tile's frame shows it.
    void setFocusShown(bool shown);
    // The channel a step of rows and columns from the current tile leads to,
    // the tiles read as a text is (a step right from a row's last tile is the
    // next row's first), on screen or not; none before the first channel.
    std::optional<int32_t> channelBeside(int rows, int columns) const;
    // A click on the current tile from the keyboard: a selection, or a
    // selection and the zoom, as a double click makes.
    void keyClick(bool zoom);
    // The keyboard selects the channel's tile on screen, as a click does.
    void keySelect(int32_t channel);

    // For the views and tests.
    int32_t currentLayout() const;
    int32_t firstChannel() const;
    bool isZoom() const;
    std::vector<ClickableImage*> tilesOnScreen() const;
    ClickableImage* tileOnScreen(int64_t channel) const;
    size_t poolSize() const;
    // Handles a press with the press's number in its click run.
    void click(ClickableImage* tile, int count);

signals:
    // The tiles have been placed anew (a layout, a page, a zoom, a page kept
    // within a site's channels): the channels on screen, as getChannelMask(),
    // the selection the views send to the client.
    void selectionChanged(const sMultiViewChannelMask& selection);
    // The camera selected, with the name its overlay shows: told at a single
    // click on its tile, whenever the tiles are placed (the selection moved
    // to a camera in sight or kept), and when the overlays are refreshed.
    void channelSelected(int channel, const QString& name);
    // A double click: zoomed in on the channel, or back out of it; the
    // channels on screen have changed.
    void zoomChanged(bool zoomed, int channel);

private:
    struct sDivViewSuper {
        int32_t number = 0;
        std::vector<sInternalRect> rects;
        int32_t firstChannel = 0;
        int32_t pageIndex = 0;
    };

    // Makes the layout current from the first channel.
    void showLayout(int32_t layout, int32_t first) REQUIRES(m_guiThread);
    void setDivision(int32_t first) REQUIRES(m_guiThread);
    // The tile's frame shows it selected, and the keyboard is on it.
    void select(ClickableImage* tile) REQUIRES(m_guiThread);
    void announce(const ClickableImage* tile) REQUIRES(m_guiThread);
    void refreshTexts() REQUIRES(m_guiThread);
    // The focus mark on the current tile while the zone has the focus, on no other.
    void markFocus() REQUIRES(m_guiThread);

    SiteInfoSource m_siteInfo;
    OwnerThread m_guiThread;
    // The tile selected; once the tiles are placed, always one in sight.
    ClickableImage* m_pLastSelectedImage GUARDED_BY(m_guiThread) = nullptr;
    sDivViewSuper* m_pCurDivView GUARDED_BY(m_guiThread) = nullptr;
    std::array<std::optional<sDivViewSuper>, kLayoutCount + 1> m_DivViewPtrVec GUARDED_BY(m_guiThread);
    QPointer<QWidget> m_movieZone GUARDED_BY(m_guiThread);
    MovieZoneLayout* m_zoneLayout GUARDED_BY(m_guiThread) = nullptr;  // owned by the zone
    std::vector<ClickableImage*> m_ViewArray GUARDED_BY(m_guiThread);
    int64_t m_OSDVisibleValue GUARDED_BY(m_guiThread) = 0;
    // Children of the movie zone.
    std::map<int64_t, ClickableImage*> m_ClickableImagePool GUARDED_BY(m_guiThread);
    bool m_IsZoom GUARDED_BY(m_guiThread) = false;
    int32_t m_zoomReturnLayout GUARDED_BY(m_guiThread) = 2;
    int32_t m_zoomReturnFirst GUARDED_BY(m_guiThread) = 0;
    ClickCounter m_clicks GUARDED_BY(m_guiThread);
    bool m_focusShown GUARDED_BY(m_guiThread) = false;
    ClickableImage* m_focusMarked GUARDED_BY(m_guiThread) = nullptr;
};

}  // namespace app

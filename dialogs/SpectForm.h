// "Midi Channels", the channel view: a small black window of fixed size beside the main window
// showing the output's spectrum or waveform, or the sixteen MIDI channel bars. Frames are drawn
// on its multimedia timer's thread into an image of the drawing's own; the finished frame is
// copied into the image the window paints and marked ready, and the window's own timer on the GUI
// thread paints it, so the timer thread never touches the widget.
// The timer is killed synchronously before the surface goes; hide and close both release. Stored
// modes it never writes are taken as the nearest it does. Without the sound engine the channel bars
// show for one showing only.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "controls/WindowPlace.h"
#include "dialogs/SpectDrawing.h"
#include "dialogs/WindowHost.h"
#include "playback/unitWindowServices.h"

class QAction;
class QActionGroup;
class QMenu;
class TMainServices;
class TOrvanel;

inline const std::array<const char*, 4> SpectModeNames = {"Bass Normal FFT", "Bass Logarithmic FFT",
                                                          "Bass Waveform", "Midi Channels"};

// What the channel view asks of the main window besides its place, item and button.
class TSpectHost : public virtual TSideWindowHost {
public:
    virtual TOrvanel& Sequencer() = 0;
    // The "FPS" items' frame delay in ms, kept with the main window's settings.
    virtual int32_t SpectFrameDelay() = 0;
    virtual void SetSpectFrameDelay(int32_t ms) = 0;
};

// The sound library's output and the sequencer's channels, read on the timer thread: only entry
// points that check their handle, and a zeroed record when a call fails.
class TEngineSpectSource : public TSpectSource {
public:
    explicit TEngineSpectSource(TOrvanel& sequencer) : Sequencer(sequencer) {}
    bool Fft(float* bins) override;
    bool Wave(float* samples, uint32_t frames) override;
    uint32_t ChannelLevel(int channel) override;
    TSpectHeaderFacts HeaderFacts() override;
    void RequestChannelNames() override;

private:
    TOrvanel& Sequencer;
};

class TSpectForm : public QWidget, public Tfrmspect {
public:
    // Reads section "SpectForm" and connects the main window's menu item and button; source null:
    // the engine's. Shown when "SpectFormVisible" says so, once the main window is shown.
    TSpectForm(TSpectHost& host, TMainServices& services, TSpectSource* source = nullptr);
    // Stops the timer and saves the section, unless the main window's no-save flag is set.
    ~TSpectForm() override;

    void SetCaption(const std::string& caption) override;
    bool Visible() override { return isVisible(); }
    void MoveWithForm() override;

    // The main window's menu item and button: the mode for the output, then the window.
    void ShowFromMain();
    // A click: the next mode, with the engine only.
    void FormClick();
    void SetMultiplier2(bool on); // "2x Window Size"
    void SetFrameDelay(int ms);   // the FPS items
    void SetChannelNumbers(bool on);
    void SetProgramNames(bool on);
    void SetDisplayInfo(bool on);
    void PopupMenu1Popup();

    // The frame the timer thread draws, for tests that run it themselves: false when nothing was
    // drawn (suspended, no surface, no engine data).
    bool SpectTimerProc();

    int Multiplier() const { return SpectMultiplier; }
    int FrameDelay() const;
    bool OpenAtExit = false;
    uint32_t TimerId() const { return SpectTimerId; }
    bool HasSurface() const { return Drawing != nullptr; }
    QImage ShownFrame();
    QMenu* PopupMenu1 = nullptr;
    QAction *DisplayInfo1, *ProgramNames1, *ChannelNumbers1, *N2xWindowSize1;
    QAction *M30FPS, *M45FPS, *M60FPS;
    // Frames handed to the window since it was made.
    std::atomic<uint32_t> FramesShown{0};

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

public:
    void SaveSettings() override;

private:
    // Set once the window has a place: a stored one, or beside the main window at its first show.
    bool Placed = false;
    TDockMoves DockMoves;
    void ReadSettings();
    void CreateSurface();
    // Idempotent: the timer is killed first, then the surface goes.
    void ReleaseSurface();
    void StartTimer();
    void StopTimer();
    void ApplySize();
    void ModeCaption();
    void KeepMode();

    TSpectHost& Host;
    TMainServices& Services;
    std::unique_ptr<TSpectSource> OwnSource;
    TSpectSource& Source;
    std::unique_ptr<TSpectDrawing> Drawing; // the timer thread's; made and freed while no timer runs
    std::mutex FrameLock;                   // guards Shown between the timer thread and paint
    QImage Shown;
    std::atomic<bool> FrameReady{false};
    QTimer PaintTimer;
    std::atomic<bool> ChannelNumbers{true}, ProgramNames{false};
    int SpectMultiplier = 1;
    uint32_t SpectTimerId = 0;
    bool Resizing = false;
};

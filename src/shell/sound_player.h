#pragma once

// Playing the About sound to its end. The call returns when the sound has
// ended, and in every case at the latest the sound's length plus a short
// margin after it was called: with no audio server the audio layer reports a
// sound as playing forever, and a damaged file never finishes loading.
// While it waits, windows repaint but take no keyboard or mouse input.

#include <QString>
#include <chrono>

namespace dirtally {

class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    virtual void playToEnd(const QString& path) = 0;
};

// Plays through the desktop's audio (QSoundEffect).
class EffectSoundPlayer final : public SoundPlayer {
  public:
    void playToEnd(const QString& path) override;
    // How the last call ended, and how long it was to wait at most, for
    // tests and diagnostics.
    enum class Ending { Finished, Failed, TimedOut };
    Ending lastEnding() const { return lastEnding_; }
    std::chrono::milliseconds lastWaitLimit() const { return lastWaitLimit_; }

  private:
    Ending lastEnding_ = Ending::Finished;
    std::chrono::milliseconds lastWaitLimit_{0};
};

}  // namespace dirtally

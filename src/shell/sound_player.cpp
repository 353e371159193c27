/*
 * Plays a sound in a nested event loop that ignores user input. The loop ends when playback stops
 * or when a one-shot deadline, set from the file's duration, fires.
 */
#include "shell/sound_player.h"

#include <QEventLoop>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include "platform/file_system.h"
#include "util/wav_info.h"

namespace dirtally {

void EffectSoundPlayer::playToEnd(const QString& path) {
    const auto limit = aboutSoundWaitLimit(wavDuration(path.toStdString()));
    lastWaitLimit_ = limit;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // The deadline is armed before the file check, so even a missing file holds the caller for the
    // whole limit.
    deadline.start(static_cast<int>(limit.count()));

    if (!fileExists(path.toStdString())) {
        // Nothing to play: the box still stays up for a moment, as it would
        // for the desktop's default sound.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        lastEnding_ = Ending::Failed;
        return;
    }

    QSoundEffect effect;
    bool started = false;
    bool failed = false;
    QObject::connect(&effect, &QSoundEffect::statusChanged, &loop, [&] {
        if (effect.status() == QSoundEffect::Ready && !started) {
            started = true;
            effect.play();
        } else if (effect.status() == QSoundEffect::Error) {
            // Stay up until the deadline, so the box does not just flash.
            failed = true;
        }
    });
    QObject::connect(&effect, &QSoundEffect::playingChanged, &loop, [&] {
        // Playing turning false before playback began does not end the wait.
        if (started && !effect.isPlaying()) {
            loop.quit();
        }
    });
    effect.setSource(QUrl::fromLocalFile(path));
    // Covers a source that is already Ready when setSource returns; started keeps play from
    // running twice.
    if (effect.status() == QSoundEffect::Ready && !started) {
        started = true;
        effect.play();
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    effect.stop();
    // A failed load also waits for the deadline, so failure is checked before timedOut.
    lastEnding_ = failed ? Ending::Failed : timedOut ? Ending::TimedOut : Ending::Finished;
}

}  // namespace dirtally

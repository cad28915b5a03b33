// Playback of the result files: a media player per file, all of them heard
// together on the default output.
//
// Every player that plays is mixed into one stream by one mixing thread, so
// players sound in step to the sample: what they play at the same moment is
// added up sample by sample. The thread decodes each playing file a little
// ahead, adds up blocks of all of them (16-bit, saturating) and hands the sum
// to the output; a block is mixed only when every playing player has its
// part decoded, so a slow decode delays them all alike instead of pulling
// them apart. Players started (or sent elsewhere) by one action start at the
// same sample when the action holds a TPlayTogether for its loop.
//
// A player's position is what has been heard: the output's clock, traced
// back to the frames of the file that were mixed at that moment.
//
// Play, Stop, the position and the mode never wait for the sound server or
// for a file: they take a lock that the mixing thread holds only to add up a
// block, so the window may poll the players from its own thread at any pace.
// Open reads the file's header (an MP3 file all through, for its length) on
// the caller's thread; Close waits for a decode of its file that is under
// way, one small piece at most.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IPlaybackOutput;

// The modes the window tells apart (the players have no others).
enum TMPModes { mpNotReady, mpStopped, mpPlaying };

// What the main window needs of a media player. Times are in milliseconds.
class IMediaPlayer {
public:
  virtual ~IMediaPlayer() = default;
  virtual void SetFileName(const std::string& Name) = 0;
  virtual const std::string& FileName() const = 0;
  // Opens FileName (closing what was open); the position is 0. Raises
  // EVocatraError, naming the file and the reason, when it cannot be opened.
  virtual void Open() = 0;
  // Stops and releases the file; the player is not ready until opened again.
  virtual void Close() = 0;
  // Starts playing and returns at once; from the beginning when the position
  // is at the end. At the end of the file the player stops with its position
  // at the length. Nothing happens while not ready or already playing.
  virtual void Play() = 0;
  // Stops playing; the position stays where playback was.
  virtual void Stop() = 0;
  virtual int64_t Position() const = 0;
  // Stops playing and moves to Ms (kept within 0..Length).
  virtual void SetPosition(int64_t Ms) = 0;
  virtual int64_t Length() const = 0;
  virtual TMPModes Mode() const = 0;
};

struct TPlayerVoice;

class TMediaPlayer final : public IMediaPlayer {
public:
  TMediaPlayer();
  ~TMediaPlayer() override;
  TMediaPlayer(const TMediaPlayer&) = delete;
  TMediaPlayer& operator=(const TMediaPlayer&) = delete;

  void SetFileName(const std::string& Name) override { FFileName = Name; }
  const std::string& FileName() const override { return FFileName; }
  void Open() override;
  void Close() override;
  void Play() override;
  void Stop() override;
  int64_t Position() const override;
  void SetPosition(int64_t Ms) override;
  int64_t Length() const override;
  TMPModes Mode() const override;

private:
  std::string FFileName;
  std::shared_ptr<TPlayerVoice> FVoice;  // shared with the mixing thread
};

// Held around one action's loop over several players (play, seek): the
// mixer adds nothing up until it ends, so whatever the loop started is heard
// from the same sample on. May be nested; any thread.
class TPlayTogether {
public:
  TPlayTogether();
  ~TPlayTogether();
  TPlayTogether(const TPlayTogether&) = delete;
  TPlayTogether& operator=(const TPlayTogether&) = delete;
};

// Where playback goes from the next time it starts out of silence; an empty
// function restores the sound server. For tests and measurements.
void SetPlaybackOutputFactory(std::function<std::unique_ptr<IPlaybackOutput>()> Factory);

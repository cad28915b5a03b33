// The private sound server that the integration tests start for themselves.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "PulseServer.h"

// Starts a private server in an inner scope and checks that pactl reports its default sink, that
// an added tone source appears in the short source list and is gone once removed, and that a
// failing pactl command throws; after the scope ends, the server's socket and runtime folder must
// be gone.
TEST(PulseServerFixture, StartsWithDefaultSinkToneSourcesAndStops) {
  std::string Dir;
  std::string Socket;
  {
    TPulseServer Server;
    Dir = Server.RuntimeDir();
    Socket = Server.SocketPath();
    EXPECT_EQ(Server.Pactl({"get-default-sink"}), Server.DefaultSink());
    auto Mic = Server.AddToneSource("fixture_mic", 44100, 1, 440, "Fixture Mic", "Fixture Card");
    std::string Sources = Server.Pactl({"list", "short", "sources"});
    // The trailing tab ends the name column, so a longer source name starting with "fixture_mic"
    // would not match.
    EXPECT_NE(Sources.find("fixture_mic\t"), std::string::npos) << Sources;
    Server.RemoveToneSource(Mic);
    Sources = Server.Pactl({"list", "short", "sources"});
    EXPECT_EQ(Sources.find("fixture_mic\t"), std::string::npos) << Sources;
    EXPECT_THROW(Server.Pactl({"set-default-source", "no_such_source"}), std::runtime_error);
  }
  // Both paths were copied inside the scope because the server no longer exists here; stat failing
  // shows that its destruction removed them.
  struct stat St;
  EXPECT_NE(stat(Socket.c_str(), &St), 0) << "socket left behind";
  EXPECT_NE(stat(Dir.c_str(), &St), 0) << "runtime folder left behind";
}

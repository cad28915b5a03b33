// A private X server (Xvfb) for one test, on a free display number, stopped
// with its process group when the object goes away.
//
//   TXServer X(Dir / "xvfb.log");       // throws when Xvfb does not come up
//   Env.push_back("DISPLAY=" + X.Display());
#pragma once

#include <memory>
#include <string>

class TChildProcess;

class TXServer {
public:
  explicit TXServer(const std::string& LogFile);
  ~TXServer();
  TXServer(const TXServer&) = delete;
  TXServer& operator=(const TXServer&) = delete;

  const std::string& Display() const { return FDisplay; }  // ":N"

private:
  std::string FDisplay;
  std::unique_ptr<TChildProcess> FProcess;
};

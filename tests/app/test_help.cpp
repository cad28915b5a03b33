// The help document as shipped: every link between its pages and every
// anchor resolves, every page is reachable from the start page, and the
// pages and anchors the window opens exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ULinks.h"

namespace {

namespace fs = std::filesystem;

const std::string HelpDir = std::string(VOCATRA_SOURCE_DIR) + "/src/app/help/";

struct TPage {
  std::string Text;
  std::set<std::string> Ids;
  std::vector<std::string> Links;  // href and src values, and where a refresh moves on to
  std::string MovesTo;             // a page that only moves on to another: where
};

std::map<std::string, TPage> ReadPages() {
  std::map<std::string, TPage> Pages;
  const std::regex Id(R"re(\bid="([^"]*)")re"), Link(R"re(\b(?:href|src)="([^"]*)")re");
  const std::regex Refresh(R"re(<meta http-equiv="refresh" content="0; url=([^"]*)">)re");
  for (const auto& E : fs::directory_iterator(HelpDir)) {
    if (E.path().extension() != ".html") continue;
    TPage P;
    P.Text = ReadFileText(E.path().string());
    for (std::sregex_iterator I(P.Text.begin(), P.Text.end(), Id), End; I != End; ++I) P.Ids.insert((*I)[1]);
    for (std::sregex_iterator I(P.Text.begin(), P.Text.end(), Link), End; I != End; ++I) P.Links.push_back((*I)[1]);
    std::smatch M;
    if (std::regex_search(P.Text, M, Refresh)) {
      P.MovesTo = M[1];
      P.Links.push_back(P.MovesTo);
    }
    Pages[E.path().filename().string()] = std::move(P);
  }
  return Pages;
}

TEST(Help, EveryInternalLinkAndAnchorResolves) {
  const auto Pages = ReadPages();
  ASSERT_GE(Pages.size(), 7u);
  for (const auto& [Name, Page] : Pages) {
    SCOPED_TRACE(Name);
    EXPECT_NE(Page.Text.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(Page.Text.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(Page.Text.find("href=\"style.css\""), std::string::npos);
    EXPECT_EQ(Page.Text.find("<script"), std::string::npos);
    for (const auto& L : Page.Links) {
      SCOPED_TRACE(L);
      EXPECT_EQ(L.find("://"), std::string::npos) << "the help works offline";
      const auto Hash = L.find('#');
      const std::string File = Hash == std::string::npos ? L : L.substr(0, Hash);
      const std::string Anchor = Hash == std::string::npos ? std::string() : L.substr(Hash + 1);
      const std::string Target = File.empty() ? Name : File;
      EXPECT_TRUE(fs::exists(HelpDir + Target)) << "no such file";
      if (!Anchor.empty()) {
        auto It = Pages.find(Target);
        ASSERT_NE(It, Pages.end()) << "an anchor into a file that is no page";
        EXPECT_EQ(It->second.Ids.count(Anchor), 1u) << "no such anchor";
      }
    }
  }
}

TEST(Help, EveryPageIsReachableFromTheStartPage) {
  const auto Pages = ReadPages();
  std::set<std::string> Seen{HelpStartPage};
  std::vector<std::string> Todo{HelpStartPage};
  while (!Todo.empty()) {
    const std::string Name = Todo.back();
    Todo.pop_back();
    auto It = Pages.find(Name);
    ASSERT_NE(It, Pages.end()) << Name;
    for (const auto& L : It->second.Links) {
      const std::string File = L.substr(0, L.find('#'));
      if (Pages.count(File) && Seen.insert(File).second) Todo.push_back(File);
    }
  }
  // A page that only moves on to a section is for the window to open.
  for (const auto& [Name, Page] : Pages) {
    if (Page.MovesTo.empty()) {
      EXPECT_EQ(Seen.count(Name), 1u) << Name << " is not reachable";
    }
  }
}

TEST(Help, ThePagesTheWindowOpensExist) {
  const auto Pages = ReadPages();
  ASSERT_EQ(Pages.count(HelpStartPage), 1u);
  ASSERT_EQ(Pages.count(HelpDevicesPage), 1u);
  ASSERT_EQ(Pages.count(HelpMp3Page), 1u);
  EXPECT_EQ(Pages.at(HelpMp3Page).Ids.count(HelpMp3Anchor), 1u);
  // "[?]" opens a page without a fragment (which URL openers may drop) that
  // moves on to the MP3 section.
  ASSERT_EQ(Pages.count(HelpMp3JumpPage), 1u);
  EXPECT_EQ(Pages.at(HelpMp3JumpPage).MovesTo, std::string(HelpMp3Page) + "#" + HelpMp3Anchor);
}

// What the documents say of two rules that users run into: an MP3 takes the
// next free number when its name is taken (it never overwrites a file), and
// playback ends with the first file, the others stopping with it.
TEST(Help, TellsHowAnMp3IsNamedAndWhenPlaybackEnds) {
  // Line breaks and indentation do not count.
  auto Flat = [](const std::string& Path) {
    return std::regex_replace(ReadFileText(std::string(VOCATRA_SOURCE_DIR) + "/" + Path), std::regex(R"(\s+)"), " ");
  };
  struct {
    const char* File;
    const char* Says;
  } Cases[] = {
      {"src/app/help/record.html", "следующий свободный номер (<code>имя_001.mp3</code>"},
      {"src/app/help/playback.html",
       "Воспроизведение заканчивается, когда доиграет первый файл (файл верхнего из отмеченных устройств): "
       "остальные файлы останавливаются вместе с ним, даже если они длиннее."},
      {"docs/window.md", "or the next free number (`name_001.mp3`) when that name is taken"},
      {"docs/window.md", "every other file stops with it, also a longer one"},
  };
  for (const auto& C : Cases) EXPECT_NE(Flat(C.File).find(C.Says), std::string::npos) << C.File << ": " << C.Says;
  EXPECT_EQ(Flat("src/app/help/record.html").find("получает то же имя"), std::string::npos);
}

}  // namespace

// The install and uninstall dialogue: questions, order of steps, the copy's retries, and what
// each answer leaves undone. The platform's steps are recorded by a fake.
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "features/install.hpp"
#include "platform/platform.hpp"

using namespace nuvra;

namespace {

// Stands in for the platform: every action appends one readable line to log, so a test can compare
// the whole order of steps, while the public fields choose what the queries return and how many
// copies fail.
struct FakeSystem : InstallSystem {
  std::vector<std::string> log;
  bool installedExists = false, formerExists = false;
  std::string version;
  std::string folderError;
  int copyFailures = 0;  // the first N copies fail
  int copies = 0;
  // Used only when the box asks Yes/No; any other box is answered with OK, as msgBox shows.
  int answer = platform::kIdYes;
  std::vector<std::string> boxes;  // "title|style|text"

  // Fixed paths; kSteps shows all but the sixth in use: the install folder, the new and the former
  // program, the new and the former icon, and the downloaded program.
  InstallPaths paths() override {
    return {"/p/Darvo", "/p/Darvo/nuvra", "/p/Darvo/darvo", "/p/Darvo/nuvra.png", "/p/Darvo/darvo.png", "/a/Darvo",
            "/dl/nuvra"};
  }
  // Only the new or the former program path can exist, and either one makes runInstall treat the
  // run as an update.
  bool exists(const std::string& p) override {
    return (p == "/p/Darvo/nuvra" && installedExists) || (p == "/p/Darvo/darvo" && formerExists);
  }
  // An empty string means the folder was made; any text is the error the user is shown.
  std::string createFolder(const std::string& d) override {
    log.push_back("mkdir " + d);
    return folderError;
  }
  std::string installedVersion() override { return version; }
  void closeRunning() override { log.push_back("close"); }
  std::string copyFile(const std::string& from, const std::string& to) override {
    log.push_back("copy " + from + " " + to);
    // copies counts every attempt; the first copyFailures attempts return an error numbered by
    // attempt, so the final error box shows which attempt failed last.
    return ++copies <= copyFailures ? "em uso " + std::to_string(copies) : "";
  }
  void removeFile(const std::string& p) override { log.push_back("rm " + p); }
  void removeShortcuts() override { log.push_back("rm shortcuts"); }
  void writeIcon(const std::string& p) override { log.push_back("icon " + p); }
  void makeShortcut(const std::string& f, const std::string& t, const std::string& i, const std::string& a) override {
    log.push_back("shortcut " + f + " " + t + " " + i + " [" + a + "]");
  }
  void writeUninstallEntry() override { log.push_back("entry"); }
  void removeUninstallEntry() override { log.push_back("rm entry"); }
  void removeFolders() override { log.push_back("rm folders"); }
  void startInstalled() override { log.push_back("start"); }
  // The full box is kept in boxes, and only its title goes into log, so order checks stay short.
  int msgBox(const std::string& text, const std::string& title, unsigned style) override {
    boxes.push_back(title + "|" + std::to_string(style) + "|" + text);
    log.push_back("box " + title);
    // The low four bits of style pick the button set; only a Yes/No box gets the test's chosen
    // answer.
    return (style & 0xF) == platform::kMbYesNo ? answer : platform::kIdOk;
  }
  // Waits are logged and not slept, so retry timing is visible in the log and the test runs at
  // once.
  void sleep(std::chrono::milliseconds d) override { log.push_back("wait " + std::to_string(d.count())); }
};

// The install order after the question: make the folder, close the running program, copy the
// download over, remove the former program, the old shortcuts and the old icon, write the icon,
// make both shortcuts with no arguments, then write the uninstall entry.
const std::vector<std::string> kSteps = {
    "mkdir /p/Darvo", "close", "copy /dl/nuvra /p/Darvo/nuvra", "rm /p/Darvo/darvo", "rm shortcuts",
    "rm /p/Darvo/darvo.png", "icon /p/Darvo/nuvra.png", "shortcut Desktop /p/Darvo/nuvra /p/Darvo/nuvra.png []",
    "shortcut Programs /p/Darvo/nuvra /p/Darvo/nuvra.png []", "entry"};

// a is taken by value, so nested calls can build a new list from temporaries without touching
// kSteps.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(InstallFlow, FirstInstallAsksInstallsThenSaysDoneAndStarts) {
  FakeSystem s;
  runInstall(s, false);
  // A first install logs the question, every step, the done box, and only then starts the
  // installed program.
  EXPECT_EQ(s.log, concat(concat({"box Instalar Nuvra 1.0.4"}, kSteps), {"box Nuvra instalado", "start"}));
  ASSERT_EQ(s.boxes.size(), 2u);
  EXPECT_EQ(s.boxes[0],
            "Instalar Nuvra 1.0.4|36|Instalar a Nuvra neste computador?\n\nVai criar um atalho na Área de Trabalho e no "
            "menu Iniciar.\nNão precisa instalar mais nada.");
  EXPECT_EQ(s.boxes[1],
            "Nuvra instalado|64|Pronto! A Nuvra foi instalada. 🎉\n\nÉ só abrir pelo atalho na Área de Trabalho.\nNa "
            "primeira vez, se o Windows perguntar sobre o firewall, clique em Permitir (é o que deixa seus amigos "
            "entrarem na sua sala).");
}

TEST(InstallFlow, UpdateNamesTheInstalledVersionOrAnterior) {
  struct Case {
    bool installed, former;
    const char* version;
    const char* shown;
  } cases[] = {{true, false, "1.0.2", "1.0.2"}, {false, true, "0.9", "0.9"}, {true, false, "", "anterior"}};
  for (auto& c : cases) {
    FakeSystem s;
    s.installedExists = c.installed;
    s.formerExists = c.former;
    s.version = c.version;
    runInstall(s, false);
    EXPECT_EQ(s.log, concat(concat({"box Atualizar Nuvra"}, kSteps), {"start"})) << "no final box for an update";
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0], std::string("Atualizar Nuvra|36|Atualizar a Nuvra (antigo Darvo) da versão ") + c.shown +
                              " para a 1.0.4?\n\nSe estiver aberta, eu fecho e abro de novo sozinho. Suas skins, "
                              "tokens e configurações continuam.");
  }
}

TEST(InstallFlow, AnyAnswerButYesChangesNothing) {
  for (bool update : {false, true}) {
    FakeSystem s;
    s.installedExists = update;
    s.answer = platform::kIdNo;
    // Any answer other than Yes stops the flow before the first step, so only the question box is
    // logged; the last entry is printed to show what ran on failure.
    runInstall(s, false);
    EXPECT_EQ(s.log.size(), 1u) << s.log.back();
  }
}

TEST(InstallFlow, AutomaticModeAsksAndTellsNothing) {
  for (bool update : {false, true}) {
    FakeSystem s;
    s.installedExists = update;
    // true selects the automatic mode: the same steps for an install and an update, with no boxes
    // at all.
    runInstall(s, true);
    EXPECT_EQ(s.log, concat(kSteps, {"start"}));
    EXPECT_TRUE(s.boxes.empty());
  }
}

TEST(InstallFlow, CopyIsRetriedAndClosesRunningCopiesAgainAfterTheFourthFailure) {
  FakeSystem s;
  s.copyFailures = 5;
  runInstall(s, true);
  // Skips the mkdir and takes the next 14 entries: the whole copy loop and the first step after
  // it.
  std::vector<std::string> copyPart(s.log.begin() + 1, s.log.begin() + 15);
  const std::string copy = "copy /dl/nuvra /p/Darvo/nuvra";
  // Five failures, so the sixth attempt works: each failure is followed by a 700 ms wait, and the
  // fourth failure also closes running copies again before its wait.
  EXPECT_EQ(copyPart, (std::vector<std::string>{"close", copy, "wait 700", copy, "wait 700", copy, "wait 700", copy,
                                                "close", "wait 700", copy, "wait 700", copy, "rm /p/Darvo/darvo"}));
  EXPECT_EQ(s.log.back(), "start");
}

TEST(InstallFlow, CopyThatNeverWorksIsReportedWithTheLastError) {
  FakeSystem s;
  s.copyFailures = 100;
  runInstall(s, true);
  // When every attempt fails, the loop stops after 10 copies, with a wait after each failure
  // including the last and a second close after the fourth.
  EXPECT_EQ(s.copies, 10);
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "close"), 2);
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "wait 700"), 10);
  ASSERT_EQ(s.boxes.size(), 1u);
  // The error box ends with the tenth attempt's error text, and the flow stops right there: no
  // shortcut removal and no start.
  EXPECT_EQ(s.boxes[0],
            "Nuvra|16|Não consegui atualizar o arquivo da Nuvra.\nReinicie o computador e tente de novo.\n\nem uso 10");
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "start"), 0);
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "rm shortcuts"), 0);
}

TEST(InstallFlow, FolderThatCannotBeMadeIsReportedBeforeAnythingElse) {
  FakeSystem s;
  s.folderError = "acesso negado";
  runInstall(s, true);
  // A folder error stops the install before anything is closed or copied, with only an error box
  // after the mkdir.
  EXPECT_EQ(s.log, (std::vector<std::string>{"mkdir /p/Darvo", "box Nuvra"}));
  EXPECT_EQ(s.boxes[0], "Nuvra|16|Não consegui criar a pasta do app: acesso negado");
}

TEST(InstallFlow, UninstallAsksThenRemovesEverything) {
  FakeSystem no;
  no.answer = platform::kIdNo;
  runUninstall(no);
  // Declining leaves only the question in the log.
  EXPECT_EQ(no.log, (std::vector<std::string>{"box Desinstalar Nuvra"}));
  EXPECT_EQ(no.boxes[0], "Desinstalar Nuvra|36|Remover a Nuvra deste computador?");

  FakeSystem yes;
  runUninstall(yes);
  // Accepting removes the shortcuts, then the uninstall entry, then the folders, and ends with a
  // confirmation box.
  EXPECT_EQ(yes.log, (std::vector<std::string>{"box Desinstalar Nuvra", "rm shortcuts", "rm entry", "rm folders",
                                               "box Nuvra"}));
  EXPECT_EQ(yes.boxes[1], "Nuvra|64|A Nuvra foi removida.");
}

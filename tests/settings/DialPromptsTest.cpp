// The dial-up questions against the scripted dial-up service and scripted answers: when they are asked,
// their exact texts, what a Yes dials with, failures, and the hang-up of this run's own link only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/EventLoop.h"
#include "platform/MessageDialog.h"
#include "platform/RemoteAccess.h"
#include "settings/AppOptions.h"
#include "settings/DialPrompts.h"
#include "settings/zqRasCmp.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using Texts = std::vector<std::string>;

const std::string kDialQuestion = "You are not connected to the Internet.\r\rDo you want to connect to \"Office\" ?";
const std::string kHangUpQuestion = "Do you want to close the connection to \"Office\" ?";

// What a call raised: "" when nothing, else the message.
std::string RaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  }
  return "";
}

// A phone book with "Office" (which stores its own user and password), dial-up switched on for "Office",
// and every box answered by `answer`; the program-wide state is put back afterwards.
class DialPrompts : public ::testing::Test {
protected:
  DialPrompts() {
    backend->PhoneBook = {"Office", "Home ISP"};
    backend->StoredParams["Office"] = {"stored-user", "stored-pass"};
    backend->DialScripts.push_back({{{RASCS_OpenPort, 0, 0}, {RASCS_Connected, 0, 0}}, "10.0.0.7"});
    SetRemoteAccessService(backend);
    SetMessageDialogService([this](const std::string& text, TMsgDlgType, TMsgDlgButtons) {
      boxes.push_back(text);
      return answer;
    });
    RasDialer = std::make_unique<TzqRas>(nullptr);
    RasDialer->SetTimeOut(2);
    DialUpEnabled = true;
    DialEntry = "Office";
    DialUser = "settings-user";
    DialPass = "settings-pass";
    DialledHere = false;
  }
  ~DialPrompts() override {
    RasDialer.reset();
    SetRemoteAccessService(nullptr);
    SetMessageDialogService({});
    DialUpEnabled = false;
    DialEntry = DialUser = DialPass = "";
    DialledHere = false;
  }

public:  // the case tables arrange through these
  std::shared_ptr<TScriptedRemoteAccess> backend = std::make_shared<TScriptedRemoteAccess>();
  TModalResult answer = mrYes;
  Texts boxes;
};

TEST_F(DialPrompts, NoQuestionWithoutEntriesWhenConnectedOrSwitchedOff) {
  const struct {
    const char* label;
    std::function<void(DialPrompts&)> arrange;
  } cases[] = {
      {"no phone book", [](DialPrompts& t) { t.backend->PhoneBook.clear(); }},
      {"a link with an address is up", [](DialPrompts& t) { t.backend->AddConnection("Home ISP", "10.1.1.1"); }},
      // Switched off, the connection test is not made, so its failure cannot reach the user.
      {"dial-up off", [](DialPrompts& t) {
         DialUpEnabled = false;
         t.backend->EnumConnectionsResult = 600;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange(*this);
    RasDialer = std::make_unique<TzqRas>(nullptr);  // the phone book is read when it is made
    EXPECT_EQ(RaisedBy(ConfirmDialUp), "");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(backend->Dials.empty());
    EXPECT_FALSE(DialledHere);
  }
}

TEST_F(DialPrompts, YesDialsWithTheSettingsCredentialsAndNoDialsNothing) {
  answer = mrNo;
  EXPECT_EQ(RaisedBy(ConfirmDialUp), "");
  EXPECT_EQ(boxes, Texts{kDialQuestion});
  EXPECT_TRUE(backend->Dials.empty());

  answer = mrYes;
  boxes.clear();
  EXPECT_EQ(RaisedBy(ConfirmDialUp), "");
  EXPECT_EQ(boxes, Texts{kDialQuestion});
  ASSERT_EQ(backend->Dials.size(), 1u);
  EXPECT_EQ(backend->Dials[0].Entry, "Office");
  EXPECT_EQ(backend->Dials[0].User, "settings-user");
  EXPECT_EQ(backend->Dials[0].Password, "settings-pass");
  EXPECT_TRUE(DialledHere);

  // Empty settings replace what the phone book stores, too.
  RasDialer->HangUp();
  DialUser = DialPass = "";
  EXPECT_EQ(RaisedBy(ConfirmDialUp), "");
  ASSERT_EQ(backend->Dials.size(), 2u);
  EXPECT_EQ(backend->Dials[1].User, "");
  EXPECT_EQ(backend->Dials[1].Password, "");
}

TEST_F(DialPrompts, FailuresLeaveTheRunWithoutADialledLink) {
  const struct {
    const char* label;
    std::function<void(DialPrompts&)> arrange;
    std::string raised;
    Texts boxes;
  } cases[] = {
      // The component names the unknown entry, then its parameters cannot be read.
      {"entry not in the phone book", [](DialPrompts&) { DialEntry = "Gone"; }, "raised: 623",
       {"You are not connected to the Internet.\r\rDo you want to connect to \"Gone\" ?",
        "Wrong Dial-up setting: \"Gone\" does not exists!"}},
      {"no entry named", [](DialPrompts&) { DialEntry = ""; }, "raised: Unable to connect to \"\".",
       {"You are not connected to the Internet.\r\rDo you want to connect to \"\" ?"}},
      {"never connects", [](DialPrompts& t) { t.backend->DialScripts = {{{{RASCS_OpenPort, 0, 0}}, "10.0.0.7"}}; },
       "raised: RAS Timed Out", {kDialQuestion}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange(*this);
    RasDialer = std::make_unique<TzqRas>(nullptr);
    RasDialer->SetTimeOut(2);
    boxes.clear();
    EXPECT_EQ(RaisedBy(ConfirmDialUp), c.raised);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_FALSE(DialledHere);
    // With nothing dialled here, the close asks nothing.
    boxes.clear();
    EXPECT_EQ(RaisedBy(ConfirmHangUp), "");
    EXPECT_TRUE(boxes.empty());
    DialEntry = "Office";
  }
}

TEST_F(DialPrompts, AtCloseOnlyThisRunsLinkIsOfferedAndHungUp) {
  ASSERT_EQ(RaisedBy(ConfirmDialUp), "");
  ASSERT_TRUE(DialledHere);
  const TRasConnHandle dialled = backend->Dials.at(0).Handle;
  backend->AddConnection("Home ISP", "10.2.2.2");

  answer = mrNo;
  boxes.clear();
  EXPECT_EQ(RaisedBy(ConfirmHangUp), "");
  EXPECT_EQ(boxes, Texts{kHangUpQuestion});
  EXPECT_TRUE(backend->HungUp.empty());

  answer = mrYes;
  boxes.clear();
  EXPECT_EQ(RaisedBy(ConfirmHangUp), "");
  EXPECT_EQ(boxes, Texts{kHangUpQuestion});
  EXPECT_EQ(backend->HungUp, std::vector<TRasConnHandle>{dialled});

  // The dialled link is gone; another link being up is no reason to ask.
  boxes.clear();
  EXPECT_EQ(RaisedBy(ConfirmHangUp), "");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(backend->HungUp, std::vector<TRasConnHandle>{dialled});
}

TEST_F(DialPrompts, ACloseWhoseConnectionTestFailsStillFreesTheSettings) {
  ASSERT_EQ(RaisedBy(ConfirmDialUp), "");
  AppOptions.reset();  // FreeAppOptions copes with none as well as with an object
  std::vector<std::string> reported;
  SetExceptionHandler([&](const std::string& message) { reported.push_back(message); });
  backend->EnumConnectionsResult = 600;
  backend->ErrorTexts[600] = "An operation is pending.";
  FreeAppOptions();
  SetExceptionHandler({});
  EXPECT_EQ(reported, Texts{"An operation is pending."});
  EXPECT_FALSE(AppOptions);
}

TEST(DialUpAtProgramStart, AConfiguredScriptGivesThePhoneBookAndABadOneIsReported) {
  testsupport::TempFolder folder;
  testsupport::ScopedEnvironment home{"FERROWYN_HOME", folder.Path().c_str()};
  const std::string script = folder.PathOf("dialup.txt");
  testsupport::ScopedEnvironment configured{DialupScriptVariable, script.c_str()};
  std::vector<std::string> reported;
  SetExceptionHandler([&](const std::string& message) { reported.push_back(message); });

  testsupport::WriteFileBytes(script, "entry=Office\nentry=Home ISP\nnotice=8192 0 0\n");
  StartSettings();
  ASSERT_TRUE(RasDialer);
  EXPECT_EQ(RasDialer->Entries, (Texts{"Office", "Home ISP"}));
  EndSettings();

  testsupport::WriteFileBytes(script, "phone=123\n");
  SetRemoteAccessService(nullptr);
  StartSettings();
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_FALSE(RasDialer->HasEntries());  // dial-up goes on without a phone book
  EndSettings();
  SetExceptionHandler({});
  SetRemoteAccessService(nullptr);
}

} // namespace
} // namespace ferrowyn

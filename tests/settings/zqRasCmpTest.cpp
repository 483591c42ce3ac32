/*
 * Tests for the dial-up component TzqRas running against TScriptedRemoteAccess. The scripted
 * service posts each dial's state notices through the event loop to the component's notify window
 * and records dials, hang-ups and connections, while the message-box service only records texts.
 * Each component comes from MakeRas, which sets a two-second time-out, checks the service name
 * against the phone book and records status texts and disconnects. Dial reports each notice, then
 * either finishes connected or hangs up the handle it dialled before it raises an error, time-out
 * or cancellation. Further tests cover IsConnected, LoadDialParams and reading a dial-up script
 * file named by an environment variable.
 */
#include "settings/zqRasCmp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/EventLoop.h"
#include "platform/MessageDialog.h"
#include "platform/RemoteAccess.h"
#include "tests/support/Pump.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// What an operation raised: the most derived of the component's exception kinds, its message and code.
struct Raised {
  // Kind is "none", "Exception", "ERASError" or "ECanceledError", as set by RaisedBy.
  std::string Kind;
  std::string Message;
  // Zero unless an ERASError was caught, so expectations for other kinds compare against 0.
  int32_t Code = 0;
};

// Catch clauses are tried in order, so each more specific kind must come before a kind that would
// also match it. Only ERASError fills in Code.
Raised RaisedBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const ECanceledError& e) {
    return {"ECanceledError", e.what()};
  } catch (const ERASError& e) {
    return {"ERASError", e.what(), e.ErrorCode};
  } catch (const Exception& e) {
    return {"Exception", e.what()};
  }
  // An empty message with Kind "none" means the call returned normally.
  return {"none", ""};
}

struct Box {
  std::string Text;
  TMsgDlgType Type;
  TMsgDlgButtons Buttons;
};

// A scripted dial-up service with two entries (one with stored parameters), a box recorder, and the
// program-wide services put back afterwards. Every component gets TimeOut 2, so no dial waits more than
// about three seconds.
class DialUpTest : public testing::Test {
protected:
  // The service is installed before any component exists because the phone book is read when a
  // component is built. Every box is answered mrOk.
  DialUpTest() {
    backend->PhoneBook = {"Office", "Home ISP"};
    backend->StoredParams["Office"] = {"alice", "stored-secret"};
    SetRemoteAccessService(backend);
    SetMessageDialogService([this](const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
      boxes.push_back({text, type, buttons});
      return mrOk;
    });
  }
  // Puts back every program-wide hook a test may change, including a quit request left by the
  // cancel test, so that later tests start clean.
  ~DialUpTest() override {
    SetRemoteAccessService(nullptr);
    SetMessageDialogService({});
    SetExceptionHandler({});
    ClearQuitRequest();
  }

  // The time-out is set before the service name, and SetService checks the name against the phone
  // book, so an unknown name leaves Service() empty and shows an error box.
  std::unique_ptr<TzqRas> MakeRas(const std::string& service = "Office") {
    auto ras = std::make_unique<TzqRas>();
    ras->SetTimeOut(2);
    ras->SetService(service);
    ras->OnStatusChange = [this](TComponent*, const std::string& text) { statuses.push_back(text); };
    ras->OnDisconnected = [this](TComponent*) { ++disconnects; };
    return ras;
  }

  // Adds the script for one more dial. The three numbers of each notice are state, error code and
  // delay in milliseconds, and the dialled link gets the address 10.0.0.7.
  void Script(std::vector<TRasNotice> notices) { backend->DialScripts.push_back({std::move(notices), "10.0.0.7"}); }

  std::shared_ptr<TScriptedRemoteAccess> backend = std::make_shared<TScriptedRemoteAccess>();
  std::vector<Box> boxes;
  std::vector<std::string> statuses;
  int disconnects = 0;
};

// With no service installed, no call may raise, dial, count a disconnect or show a box, even
// though Dial is asked for an entry.
TEST_F(DialUpTest, WithoutTheServiceEveryOperationIsASilentNoOp) {
  SetRemoteAccessService(nullptr);
  ASSERT_FALSE(RemoteAccessService()->Available());
  auto ras = MakeRas("Office");

  EXPECT_FALSE(ras->LibraryLoaded());
  EXPECT_FALSE(ras->HasEntries());
  EXPECT_EQ(ras->Service(), "");
  EXPECT_FALSE(ras->IsConnected());
  EXPECT_FALSE(ras->DialledConnectionActive());
  EXPECT_EQ(RaisedBy([&] { ras->Dial(); }).Kind, "none");
  EXPECT_FALSE(ras->Connected);
  EXPECT_FALSE(ras->Dialed);
  EXPECT_EQ(RaisedBy([&] { ras->LoadDialParams("Office"); }).Kind, "none");
  EXPECT_EQ(RaisedBy([&] { ras->HangUp(); }).Kind, "none");
  EXPECT_EQ(disconnects, 0);
  EXPECT_THAT(boxes, IsEmpty());
  // Without the service there is no error text to look up, so the message is empty.
  EXPECT_STREQ(ERASError(12345).what(), "");
}

// Enumeration happens in the constructor: its failure code stays in LastError, and the service
// name is then refused without showing a box.
TEST_F(DialUpTest, AFailedEnumerationLeavesNoEntriesAndItsCodeInLastError) {
  backend->EnumEntriesResult = ERROR_BUFFER_TOO_SMALL;
  auto ras = MakeRas("Office");

  EXPECT_TRUE(ras->LibraryLoaded());
  EXPECT_THAT(ras->Entries, IsEmpty());
  EXPECT_FALSE(ras->HasEntries());
  EXPECT_EQ(ras->LastError, ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ras->Service(), "");
  EXPECT_THAT(boxes, IsEmpty());
}

// In both cases Dial reports a connection without making a call. HangUp therefore has no dialled
// handle to end, leaves an existing link up and fires no OnDisconnected.
TEST_F(DialUpTest, NothingToDialMarksConnectedWithoutDiallingAndHangUpLeavesTheLinkAlone) {
  struct Case {
    const char* name;
    const char* service;
    bool linkUp;
  } cases[] = {
      {"service empty", "", false},
      {"entry already connected", "Office", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->Connections.clear();
    backend->Dials.clear();
    if (c.linkUp) backend->AddConnection("Office", "10.0.0.1");
    auto ras = MakeRas(c.service);

    ras->Dial();
    EXPECT_TRUE(ras->Connected);
    EXPECT_FALSE(ras->Dialed);
    EXPECT_THAT(backend->Dials, IsEmpty());

    ras->HangUp();
    EXPECT_THAT(backend->HungUp, IsEmpty());
    // A link that was already up is still there: one entry when linkUp is set, none otherwise.
    EXPECT_EQ(backend->Connections.size(), c.linkUp ? 1u : 0u);
    EXPECT_FALSE(ras->Connected);
  }
  EXPECT_EQ(disconnects, 0);
}

// A name is matched against the phone book ignoring case but stored as given, for example
// "office". An unknown name clears the service and shows one mtError box with OK. While Connected
// is set, a non-empty new name is ignored, but an empty name still clears the service.
TEST_F(DialUpTest, SetServiceChecksTheNameAgainstThePhoneBook) {
  struct Case {
    const char* initial;
    bool connected;
    const char* value;
    const char* expected;
    const char* box;
  } cases[] = {
      {"", false, "office", "office", nullptr},
      {"Office", false, "Nowhere", "", "Wrong Dial-up setting: \"Nowhere\" does not exists!"},
      {"Office", false, "<b>Office</b>", "", "Wrong Dial-up setting: \"<b>Office</b>\" does not exists!"},
      {"Office", true, "Nowhere", "Office", nullptr},
      {"Office", true, "", "", nullptr},
      {"Office", false, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.connected ? " while connected" : ""));
    boxes.clear();
    auto ras = MakeRas(c.initial);
    ras->Connected = c.connected;
    ras->SetService(c.value);
    EXPECT_EQ(ras->Service(), c.expected);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].Text, c.box);
      EXPECT_EQ(boxes[0].Type, TMsgDlgType::mtError);
      EXPECT_EQ(boxes[0].Buttons, mbOK);
    } else {
      EXPECT_THAT(boxes, IsEmpty());
    }
  }

  auto ras = MakeRas("");
  // Added after the component was built, so acceptance shows that SetService reads the phone book
  // again.
  backend->PhoneBook.push_back("Added Later");
  ras->SetService("Added Later");
  EXPECT_EQ(ras->Service(), "Added Later") << "the phone book is read again";
}

// A service text, looked up by resource number, takes precedence over the built-in one; state 14
// shows "Credentials accepted" from resource 131. States with neither text give "". Once resource
// 0 has a text, state 1 returns it.
TEST_F(DialUpTest, StatusTextPrefersTheServiceTextAndFallsBackToTheBuiltInOne) {
  backend->StateTexts[131] = "Credentials accepted";
  auto ras = MakeRas();
  struct Case {
    uint16_t state;
    const char* expected;
  } cases[] = {
      {0, "Initializing..."},
      {2, "Dialing..."},
      {3, "Dialing..."},
      {4, "Dialing..."},
      {5, "Verifying user name and password"},
      {19, "Verifying user name and password"},
      {14, "Credentials accepted"},
      {21, "Logging on to Network"},
      {0x2000, "Successfully connected"},
      {1, ""},
      {6, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ras->StatusText(c.state), c.expected) << c.state;

  backend->StateTexts[0] = "Port opened";
  EXPECT_EQ(ras->StatusText(1), "Port opened") << "states outside the table ask for resource 0";
}

TEST_F(DialUpTest, ASuccessfulDialReportsEachStateAndDialsWithTheComponentsCredentials) {
  backend->StateTexts[122] = "Dialling the modem";
  // The delays of 20 ms make the dial wait on the loop between notices, while the two-second
  // time-out is never reached.
  Script({{RASCS_OpenPort, 0, 0},
          {RASCS_ConnectDevice, 0, 20},
          {RASCS_Authenticate, 0, 0},
          {RASCS_Authenticated, 0, 20},
          {RASCS_Connected, 0, 0}});
  auto ras = MakeRas("Office");
  // Loads the stored user and password for the entry. The user is then overwritten, and the dial
  // below uses the component's fields, not the stored pair.
  ras->LoadDialParams("Office");
  EXPECT_EQ(ras->UserName, "alice");
  EXPECT_EQ(ras->Password, "stored-secret");
  ras->UserName = "bob";

  ras->Dial();

  // One status per notice, in order. The ConnectDevice notice shows the service's resource text
  // "Dialling the modem" in preference to the built-in text.
  EXPECT_THAT(statuses, ElementsAre("Initializing...", "Dialling the modem", "Verifying user name and password",
                                    "User name and password verified", "Successfully connected"));
  EXPECT_TRUE(ras->Connected);
  EXPECT_TRUE(ras->Dialed);
  EXPECT_EQ(ras->LastError, 0);
  // The wait timer is stopped once Dial returns.
  EXPECT_FALSE(ras->Counter.Timer.Enabled());
  ASSERT_EQ(backend->Dials.size(), 1u);
  const TRasConnHandle handle = backend->Dials[0].Handle;
  EXPECT_EQ(backend->Dials[0].Entry, "Office");
  EXPECT_EQ(backend->Dials[0].User, "bob");
  EXPECT_EQ(backend->Dials[0].Password, "stored-secret");
  EXPECT_EQ(ras->DialledHandle, handle);
  EXPECT_TRUE(ras->DialledConnectionActive());
  EXPECT_TRUE(ras->IsConnected()) << "the dialled link has an address";
  EXPECT_THAT(backend->HungUp, IsEmpty());

  // Hanging up ends exactly the handle this component dialled, fires OnDisconnected once and
  // resets ConnectionHandle to NoRasConnection.
  ras->HangUp();
  EXPECT_THAT(backend->HungUp, ElementsAre(handle));
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(ras->Connected);
  EXPECT_EQ(ras->ConnectionHandle, NoRasConnection);
  EXPECT_FALSE(ras->DialledConnectionActive());
  EXPECT_THAT(backend->Connections, IsEmpty());
}

// An error code on a notice that arrives before Connected makes Dial hang up and raise ERASError
// carrying the code. The message is the service's text for the code, or "RAS error no N" when the
// service has none, as for 12345.
TEST_F(DialUpTest, AnErrorNoticeBeforeTheConnectionHangsUpAndRaisesTheServiceText) {
  struct Case {
    int32_t code;
    const char* serviceText;
    const char* message;
  } cases[] = {
      {678, "The remote computer did not respond.", "The remote computer did not respond."},
      {12345, nullptr, "RAS error no 12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    backend->ErrorTexts.clear();
    if (c.serviceText) backend->ErrorTexts[c.code] = c.serviceText;
    // Scripts are cleared each round so that this round's dial takes this round's script.
    backend->DialScripts.clear();
    backend->Dials.clear();
    backend->HungUp.clear();
    disconnects = 0;
    Script({{RASCS_OpenPort, 0, 0}, {RASCS_ConnectDevice, c.code, 0}, {RASCS_Connected, 0, 0}});
    auto ras = MakeRas("Office");

    const Raised raised = RaisedBy([&] { ras->Dial(); });

    EXPECT_EQ(raised.Kind, "ERASError");
    EXPECT_EQ(raised.Message, c.message);
    EXPECT_EQ(raised.Code, c.code);
    ASSERT_EQ(backend->Dials.size(), 1u);
    EXPECT_THAT(backend->HungUp, ElementsAre(backend->Dials[0].Handle));
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(ras->Connected);
    EXPECT_FALSE(ras->Counter.Timer.Enabled());
    // The Connected notice queued after the error is not delivered once the link is hung up, so no
    // connection remains.
    EXPECT_THAT(backend->Connections, IsEmpty()) << "the hang-up stopped the rest of the script";
  }
}

// Dialed is set even when the call is refused. A refusal of the parameters (629) happens before
// any handle exists, so there is nothing to hang up. A refusal of the dial itself (633) leaves a
// handle, which is hung up and counted as a disconnect.
TEST_F(DialUpTest, ARefusedDialRaisesAndHangsUpOnlyAnAttemptThatExists) {
  backend->ErrorTexts[633] = "The port is already in use.";
  struct Case {
    const char* name;
    int32_t paramsResult;
    int32_t dialResult;
    int32_t code;
    const char* message;
    bool hungUp;
  } cases[] = {
      {"parameters refused", 629, 0, 629, "RAS error no 629", false},
      {"dial refused", 0, 633, 633, "The port is already in use.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->DialParamsResult = c.paramsResult;
    backend->DialResult = c.dialResult;
    backend->Dials.clear();
    backend->HungUp.clear();
    disconnects = 0;
    Script({{RASCS_Connected, 0, 0}});
    auto ras = MakeRas("Office");

    const Raised raised = RaisedBy([&] { ras->Dial(); });

    EXPECT_EQ(raised.Kind, "ERASError");
    EXPECT_EQ(raised.Message, c.message);
    EXPECT_EQ(raised.Code, c.code);
    EXPECT_EQ(ras->LastError, c.code);
    EXPECT_TRUE(ras->Dialed);
    if (c.hungUp) {
      ASSERT_EQ(backend->Dials.size(), 1u);
      EXPECT_THAT(backend->HungUp, ElementsAre(backend->Dials[0].Handle));
      EXPECT_EQ(disconnects, 1);
    } else {
      EXPECT_THAT(backend->Dials, IsEmpty());
      EXPECT_THAT(backend->HungUp, IsEmpty());
    }
    // Neither refusal delivers any notice, so no status is reported.
    EXPECT_THAT(statuses, IsEmpty());
    EXPECT_FALSE(ras->Counter.Timer.Enabled());
  }
}

// With a two-second time-out and no Connected notice, the counter expires, the attempt is hung up
// and a plain Exception is raised rather than an ERASError.
TEST_F(DialUpTest, ADialThatNeverConnectsTimesOutAndIsHungUp) {
  Script({{RASCS_OpenPort, 0, 0}, {RASCS_ConnectDevice, 0, 0}});
  auto ras = MakeRas("Office");

  const Raised raised = RaisedBy([&] { ras->Dial(); });

  EXPECT_EQ(raised.Kind, "Exception");
  EXPECT_EQ(raised.Message, "RAS Timed Out");
  EXPECT_TRUE(ras->Counter.Expired);
  EXPECT_FALSE(ras->Counter.Timer.Enabled());
  ASSERT_EQ(backend->Dials.size(), 1u);
  EXPECT_THAT(backend->HungUp, ElementsAre(backend->Dials[0].Handle));
  EXPECT_FALSE(ras->Connected);
  EXPECT_FALSE(ras->DialledConnectionActive());
}

// The handler forces the counter to expire while the Connected notice is being handled. Dial still
// succeeds, so a connection counts even when the time-out runs out in the same pass.
TEST_F(DialUpTest, AConnectionInTheSamePassAsTheLastTickIsASuccess) {
  Script({{RASCS_OpenPort, 0, 0}, {RASCS_Connected, 0, 0}});
  auto ras = MakeRas("Office");
  ras->OnStatusChange = [&](TComponent*, const std::string& text) {
    if (text != "Successfully connected") return;
    ras->Counter.Remaining = 1;
    ras->Counter.Tick();
  };

  const Raised raised = RaisedBy([&] { ras->Dial(); });

  EXPECT_EQ(raised.Kind, "none") << raised.Message;
  EXPECT_TRUE(ras->Counter.Expired);
  EXPECT_TRUE(ras->Connected);
  EXPECT_THAT(backend->HungUp, IsEmpty());
  EXPECT_TRUE(ras->DialledConnectionActive());
}

// Setting Canceled, or a program-wide quit request, from inside a status callback makes Dial hang
// up the attempt and raise ECanceledError "RAS Canceled".
TEST_F(DialUpTest, ACancelledOrQuittingDialIsHungUpBeforeItRaises) {
  struct Case {
    const char* name;
    std::function<void(TzqRas&)> cancel;
  } cases[] = {
      {"Canceled set", [](TzqRas& ras) { ras.Canceled = true; }},
      {"program quitting", [](TzqRas&) { RequestQuit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->Dials.clear();
    backend->HungUp.clear();
    // Clears the quit request left by an earlier round, because the quitting case sets one.
    ClearQuitRequest();
    Script({{RASCS_OpenPort, 0, 0}, {RASCS_ConnectDevice, 0, 0}});
    auto ras = MakeRas("Office");
    ras->OnStatusChange = [&](TComponent*, const std::string&) { c.cancel(*ras); };

    const Raised raised = RaisedBy([&] { ras->Dial(); });

    EXPECT_EQ(raised.Kind, "ECanceledError");
    EXPECT_EQ(raised.Message, "RAS Canceled");
    ASSERT_EQ(backend->Dials.size(), 1u);
    EXPECT_THAT(backend->HungUp, ElementsAre(backend->Dials[0].Handle));
    EXPECT_FALSE(ras->Counter.Timer.Enabled());
  }
}

// An error notice after Connected, while Dial is still waiting, is first passed to the exception
// handler. Dial then raises the same text as an ERASError and hangs up.
TEST_F(DialUpTest, AnErrorAfterTheConnectionDuringTheWaitIsReportedAndEndsTheDial) {
  backend->ErrorTexts[629] = "The line dropped.";
  std::vector<std::string> reported;
  SetExceptionHandler([&](const std::string& message) { reported.push_back(message); });
  Script({{RASCS_Connected, 0, 0}, {RASCS_Connected, 629, 0}});
  auto ras = MakeRas("Office");

  const Raised raised = RaisedBy([&] { ras->Dial(); });

  EXPECT_THAT(reported, ElementsAre("The line dropped."));
  EXPECT_EQ(raised.Kind, "ERASError");
  EXPECT_EQ(raised.Message, "The line dropped.");
  ASSERT_EQ(backend->Dials.size(), 1u);
  EXPECT_THAT(backend->HungUp, ElementsAre(backend->Dials[0].Handle));
  EXPECT_FALSE(ras->Counter.Timer.Enabled());
}

// Once Dial has returned, an error notice no longer raises out of a call. It reaches the exception
// handler through the loop, updates LastError and leaves Connected as it was.
TEST_F(DialUpTest, AnErrorAfterTheConnectionOutsideTheDialGoesToTheExceptionHandler) {
  backend->ErrorTexts[629] = "The line dropped.";
  std::vector<std::string> reported;
  SetExceptionHandler([&](const std::string& message) { reported.push_back(message); });
  Script({{RASCS_Connected, 0, 0}});
  auto ras = MakeRas("Office");
  ras->Dial();
  ASSERT_TRUE(ras->Connected);

  // Posts a notice by hand to the component's window: wParam is the state and lParam the error
  // code.
  PostMessage(ras->NotifyWindow(), ras->NotifyMessage, RASCS_Connected, 629);
  // Pumping must not let the error escape; PumpUntil returns true once the handler has recorded
  // it.
  EXPECT_NO_THROW(EXPECT_TRUE(testsupport::PumpUntil([&] { return !reported.empty(); })));

  EXPECT_THAT(reported, ElementsAre("The line dropped."));
  EXPECT_EQ(ras->LastError, 629);
  EXPECT_TRUE(ras->Connected) << "later notices do not reset the connected flag";
}

// User and password are cut to 256 bytes. The password's 255 'p' bytes plus the two-byte é would
// make 257, so é is dropped whole and 255 bytes remain. The entry sent to the service is the phone
// book's spelling, "Office", not "office".
TEST_F(DialUpTest, DialFieldsAreCutTo256BytesAndTheEntryTakesThePhoneBookSpelling) {
  Script({{RASCS_Connected, 0, 0}});
  auto ras = MakeRas("office");
  ASSERT_EQ(ras->Service(), "office");
  ras->UserName = std::string(256, 'u') + std::string(44, 'v');
  // A two-byte UTF-8 character across the cut is left out whole.
  ras->Password = std::string(255, 'p') + "\xC3\xA9" + "tail";

  ras->Dial();

  ASSERT_EQ(backend->Dials.size(), 1u);
  EXPECT_EQ(backend->Dials[0].Entry, "Office");
  EXPECT_EQ(backend->Dials[0].User, std::string(256, 'u'));
  EXPECT_EQ(backend->Dials[0].Password, std::string(255, 'p'));
}

// With ForceService set, only a link whose entry matches the service exactly, including case,
// counts, and the second call skips the handle already stored. Without it, any link with an
// address counts, such as "Lab" at index 1, and a second call finds it again.
TEST_F(DialUpTest, IsConnectedFindsTheServiceLinkFirstAndAnyAddressedLinkUnlessForced) {
  struct Link {
    const char* entry;
    const char* ip;
  };
  struct Case {
    const char* name;
    const char* service;
    bool force;
    std::vector<Link> links;
    bool first;
    int foundLink;  // index of the link left in ConnectionHandle; -1 none
    bool second;
  } cases[] = {
      {"forced, service link; the stored handle is skipped next", "Office", true, {{"Office", "10.0.0.1"}}, true, 0,
       false},
      {"forced, only another entry", "Office", true, {{"VPN", "10.8.0.2"}}, false, -1, false},
      {"forced, letter case differs", "office", true, {{"Office", "10.0.0.1"}}, false, -1, false},
      {"not forced, another entry with an address", "Office", false, {{"VPN", ""}, {"Lab", "10.8.0.2"}}, true, 1,
       true},
      {"not forced, no address anywhere", "Office", false, {{"VPN", ""}}, false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->Connections.clear();
    std::vector<TRasConnHandle> handles;
    for (const Link& link : c.links) handles.push_back(backend->AddConnection(link.entry, link.ip));
    auto ras = MakeRas(c.service);
    ras->ForceService = c.force;

    // The first call leaves the handle it found, or NoRasConnection, in ConnectionHandle.
    EXPECT_EQ(ras->IsConnected(), c.first);
    EXPECT_EQ(ras->ConnectionHandle, c.foundLink < 0 ? NoRasConnection : handles[c.foundLink]);
    EXPECT_EQ(ras->IsConnected(), c.second);
  }
}

// An address query answered with ERROR_PROTOCOL_NOT_CONFIGURED raises a plain Exception saying
// another application is dialing. Other query codes raise "RAS error no N". A forced check makes
// no address query, and an enumeration failure raises the service's text. LastError holds the
// enumeration code when there is one, otherwise the query code.
TEST_F(DialUpTest, IsConnectedRaisesTheServiceFailures) {
  backend->ErrorTexts[ERROR_BUFFER_TOO_SMALL] = "The buffer is too small.";
  struct Case {
    const char* name;
    bool force;
    int32_t enumResult;
    int32_t projectionResult;
    Raised expected;
  } cases[] = {
      {"address query busy", false, 0, ERROR_PROTOCOL_NOT_CONFIGURED,
       {"Exception", "Another application is dialing the selected port !"}},
      {"address query fails", false, 0, 5, {"ERASError", "RAS error no 5", 5}},
      {"forced: no address query", true, 0, ERROR_PROTOCOL_NOT_CONFIGURED, {"none", ""}},
      {"enumeration fails", true, ERROR_BUFFER_TOO_SMALL, 0,
       {"ERASError", "The buffer is too small.", ERROR_BUFFER_TOO_SMALL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->Connections.clear();
    backend->AddConnection("VPN", "10.8.0.2");
    backend->Connections[0].ProjectionResult = c.projectionResult;
    backend->EnumConnectionsResult = c.enumResult;
    auto ras = MakeRas("Office");
    ras->ForceService = c.force;

    // When IsConnected raises, the inner expectation is skipped, so it is only checked on the path
    // that returns.
    const Raised raised = RaisedBy([&] { EXPECT_FALSE(ras->IsConnected()); });

    EXPECT_EQ(raised.Kind, c.expected.Kind);
    EXPECT_EQ(raised.Message, c.expected.Message);
    EXPECT_EQ(raised.Code, c.expected.Code);
    if (c.expected.Kind != "none") {
      EXPECT_EQ(ras->LastError, c.enumResult ? c.enumResult : c.projectionResult);
    }
  }
}

// After the dialled link drops outside the component, the check of the dialled link fails but
// IsConnected finds the VPN link. HangUp still targets only the dialled handle and leaves the VPN
// link up.
TEST_F(DialUpTest, HangUpEndsOnlyTheDialledLinkEvenWhenAnotherIsUp) {
  Script({{RASCS_Connected, 0, 0}});
  auto ras = MakeRas("Office");
  ras->Dial();
  const TRasConnHandle dialled = ras->DialledHandle;
  const TRasConnHandle vpn = backend->AddConnection("VPN", "10.8.0.2");
  backend->DropConnection(dialled);

  EXPECT_FALSE(ras->DialledConnectionActive());
  EXPECT_TRUE(ras->IsConnected());
  EXPECT_EQ(ras->ConnectionHandle, vpn);

  ras->HangUp();

  EXPECT_THAT(backend->HungUp, ElementsAre(dialled));
  ASSERT_EQ(backend->Connections.size(), 1u);
  EXPECT_EQ(backend->Connections[0].Handle, vpn);
}

// The entry name matches regardless of case. An unknown entry raises ERASError whose message is
// the code in digits, with Code left at 0 and the code kept in LastError. UserName and Password
// keep their earlier values.
TEST_F(DialUpTest, LoadDialParamsTakesTheStoredValuesOrRaisesTheBareCode) {
  auto ras = MakeRas("");
  ras->LoadDialParams("OFFICE");
  EXPECT_EQ(ras->UserName, "alice");
  EXPECT_EQ(ras->Password, "stored-secret");

  ras->UserName = "kept";
  ras->Password = "kept too";
  const Raised raised = RaisedBy([&] { ras->LoadDialParams("../Nowhere"); });
  EXPECT_EQ(raised.Kind, "ERASError");
  EXPECT_EQ(raised.Message, "623");
  EXPECT_EQ(raised.Code, 0);
  EXPECT_EQ(ras->LastError, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  EXPECT_EQ(ras->UserName, "kept");
  EXPECT_EQ(ras->Password, "kept too");
}

// Checks the scripted service on its own. It rejects "../Office", delivers notices only through
// the loop, and sends none after a hang-up, whether the hang-up comes while a notice is queued,
// from the sink's handler, or during a delay.
TEST(ScriptedRemoteAccess, NoticesComeThroughTheLoopInOrderAndNoneFollowAHangUp) {
  TScriptedRemoteAccess backend;
  backend.PhoneBook = {"Office"};
  backend.DialScripts.push_back({{{RASCS_OpenPort, 0, 0}, {RASCS_ConnectDevice, 0, 0}, {RASCS_Authenticate, 0, 0}}});
  backend.DialScripts.push_back({{{RASCS_OpenPort, 0, 0}, {RASCS_ConnectDevice, 0, 0}, {RASCS_Authenticate, 0, 0}}});
  backend.DialScripts.push_back({{{RASCS_OpenPort, 0, 0}, {RASCS_Authenticate, 0, 200}, {RASCS_Connected, 0, 0}}});
  std::vector<uintptr_t> states;
  std::function<void(uintptr_t)> onState;
  // The sink records only messages with id 77, the id passed to each Dial below.
  TMessageTarget sink([&](TMessage& message) {
    if (message.Msg != 77) return;
    states.push_back(message.WParam);
    if (onState) onState(message.WParam);
  });
  TRasConnHandle handle = 0;

  // A rejected dial sets the handle to NoRasConnection.
  EXPECT_EQ(backend.Dial("../Office", "u", "p", sink.Handle(), 77, handle), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
  EXPECT_EQ(handle, NoRasConnection);

  // Hung up while its first notice is queued, then from the sink's own handler mid-script.
  ASSERT_EQ(backend.Dial("Office", "u", "p", sink.Handle(), 77, handle), 0);
  EXPECT_THAT(states, IsEmpty()) << "nothing is delivered inside Dial";
  backend.HangUp(handle);
  // The first dial was hung up before any pumping, so all its queued notices are dropped. The
  // states seen afterwards come only from this second dial, hung up at ConnectDevice.
  ASSERT_EQ(backend.Dial("Office", "u", "p", sink.Handle(), 77, handle), 0);
  onState = [&](uintptr_t state) {
    if (state == RASCS_ConnectDevice) backend.HangUp(handle);
  };
  testsupport::PumpFor(100);
  EXPECT_THAT(states, ElementsAre(RASCS_OpenPort, RASCS_ConnectDevice));

  // Hung up while a delayed notice waits.
  states.clear();
  onState = nullptr;
  ASSERT_EQ(backend.Dial("Office", "u", "p", sink.Handle(), 77, handle), 0);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !states.empty(); }));
  backend.HangUp(handle);
  // Pumps for 400 ms, twice the 200 ms delay of the Authenticate notice, so a notice that survived
  // the hang-up would be seen.
  testsupport::PumpFor(400);
  EXPECT_THAT(states, ElementsAre(RASCS_OpenPort));
  // The three accepted dials received consecutive handles, and each was hung up once, in order.
  EXPECT_THAT(backend.HungUp, ElementsAre(handle - 2, handle - 1, handle));
  EXPECT_THAT(backend.Connections, IsEmpty());
}

// Script format shown here: '#' comment lines and blank lines are skipped, and "\r\n" endings are
// accepted. user= applies to the entry above it, and connection= gives an entry and address.
// dial-ip sets the dialled link's address, and each notice= gives state, error and delay.
TEST(DialupScript, AFileNamedByTheEnvironmentGivesAScriptedService) {
  testsupport::TempFolder folder;
  const std::string path = folder.PathOf("dialup.txt");
  testsupport::WriteFileBytes(path,
                              "# a test line\n"
                              "entry=Office Line\n"
                              "user=alice\r\n"
                              "entry=Backup\n"
                              "\n"
                              "connection=Backup,10.1.2.3\n"
                              "dial-ip=10.9.9.9\n"
                              "notice=0 0 0\n"
                              "notice=8192 0 250\n");
  {
    // With no value for the variable, no service is built from a file.
    testsupport::ScopedEnvironment unset(DialupScriptVariable, nullptr);
    EXPECT_EQ(RemoteAccessFromConfiguration(), nullptr);
  }
  testsupport::ScopedEnvironment variable(DialupScriptVariable, path.c_str());

  const auto backend = RemoteAccessFromConfiguration();

  ASSERT_NE(backend, nullptr);
  EXPECT_THAT(backend->PhoneBook, ElementsAre("Office Line", "Backup"));
  EXPECT_EQ(backend->StoredParams["Office Line"].User, "alice");
  EXPECT_EQ(backend->StoredParams["Office Line"].Password, "");
  ASSERT_EQ(backend->Connections.size(), 1u);
  EXPECT_EQ(backend->Connections[0].Entry, "Backup");
  EXPECT_EQ(backend->Connections[0].Ip, "10.1.2.3");
  ASSERT_EQ(backend->DialScripts.size(), 1u);
  EXPECT_EQ(backend->DialScripts[0].Ip, "10.9.9.9");
  ASSERT_EQ(backend->DialScripts[0].Notices.size(), 2u);
  EXPECT_EQ(backend->DialScripts[0].Notices[1].State, RASCS_Connected);
  EXPECT_EQ(backend->DialScripts[0].Notices[1].DelayMs, 250u);
}

// Refused: a key with no '=', user= before any entry=, a notice with two or four numbers, an
// unknown key, and a connection with no entry name. A file that cannot be read raises EInOutError
// instead.
TEST(DialupScript, BadLinesAndUnreadableFilesAreRefused) {
  for (const char* text : {"entry\n", "user=alice\n", "entry=A\nnotice=1 2\n", "entry=A\nnotice=1 2 3 4\n",
                           "colour=red\n", "connection=10.0.0.1\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseDialupScript(text), EConvertError);
  }
  testsupport::ScopedEnvironment variable(DialupScriptVariable, "/nonexistent/dialup.txt");
  EXPECT_THROW(RemoteAccessFromConfiguration(), EInOutError);
}

} // namespace
} // namespace ferrowyn

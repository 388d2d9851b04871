// An X session manager for one client, driven line by line on stdin, so that
// a test can end a desktop session the way a real one ends:
//   prints "SESSION_MANAGER=ID" once it listens, "registered" when the
//   client has registered, "saved" when it answered a save, "closed" when it
//   went;
//   takes "save" (a save-yourself of a logout: shutdown, no interaction) and
//   "die".
// Host-based authentication accepts every local client.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set by new_client and cleared by close_connection. The command loop in main tests it before
// sending, since the pointer must not be used once SmsCleanUp has run.
SmsConn client = nullptr;
// Stays true once a client has gone. It decides the exit code at the end of stdin: 0 if set, 3 if
// not.
bool closed = false;

// The flush matters because stdout is fully buffered when it goes to a pipe; without it a test
// waiting for the line would not see it in time.
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The callback owns previous_id and frees it unused: a returning client is given a new ID like a
// first-time one, and the return value 1 accepts it.
Status register_client(SmsConn c, SmPointer, char* previous_id) {
  std::free(previous_id);
  char* id = SmsGenerateClientID(c);
  // The fallback is allocated with strdup so that the one free below fits both cases.
  if (!id) id = strdup("1mervoktest0000000000000000000000");
  SmsRegisterClientReply(c, id);
  std::free(id);
  say("registered");
  return 1;
}

void interact_request(SmsConn c, SmPointer, int) { SmsInteract(c); }
void interact_done(SmsConn, SmPointer, Bool) {}
void save_request(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
// Phase 2 is granted at once, as there are no other clients whose first phase would have to finish
// before it.
void save_phase2_request(SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); }
void save_done(SmsConn, SmPointer, Bool) { say("saved"); }

// Reached in two ways: from SMlib when the client says goodbye, and directly from main, with no
// reasons, when the connection breaks. Both leave the same state and print the same line.
void close_connection(SmsConn c, SmPointer, int count, char** reasons) {
  SmFreeReasons(count, reasons);
  // The ICE connection has to be fetched first, because SmsCleanUp frees c.
  IceConn ice = SmsGetIceConnection(c);
  SmsCleanUp(c);
  // Without negotiation the close takes effect without asking the peer, which may already be gone.
  IceSetShutdownNegotiation(ice, False);
  IceCloseConnection(ice);
  client = nullptr;
  closed = true;
  say("closed");
}

void set_properties(SmsConn, SmPointer, int count, SmProp** props) {
  for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
  std::free(props);
}

void delete_properties(SmsConn, SmPointer, int count, char** names) {
  for (int i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

// set_properties keeps nothing, so the answer is an empty list.
void get_properties(SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }

// Runs when a client sets up the session protocol. SMlib takes over only the callbacks whose bit
// is in the mask, so a callback added here needs its mask bit too.
Status new_client(SmsConn c, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
  client = c;
  *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
          SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
          SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
          SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
  cb->register_client.callback = register_client;
  cb->interact_request.callback = interact_request;
  cb->interact_done.callback = interact_done;
  cb->save_yourself_request.callback = save_request;
  cb->save_yourself_phase2_request.callback = save_phase2_request;
  cb->save_yourself_done.callback = save_done;
  cb->close_connection.callback = close_connection;
  cb->set_properties.callback = set_properties;
  cb->delete_properties.callback = delete_properties;
  cb->get_properties.callback = get_properties;
  return 1;
}

Bool any_host(char*) { return True; }

}  // namespace

// SmsInitialize comes before listening because it registers the session protocol with ICE. Exit
// codes: 1 for failed setup, 2 when poll times out or fails, 0 or 3 at the end of stdin.
int main() {
  char error[256];
  if (!SmsInitialize("mervok-test", "1.0", new_client, nullptr, any_host, sizeof error, error)) {
    std::fprintf(stderr, "SmsInitialize: %s\n", error);
    return 1;
  }
  int count = 0;
  IceListenObj* listeners = nullptr;
  if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
    std::fprintf(stderr, "IceListenForConnections: %s\n", error);
    return 1;
  }
  // The local transport only: the client is on this machine.
  int local = -1;
  for (int i = 0; i < count; ++i) {
    IceSetHostBasedAuthProc(listeners[i], any_host);
    char* id = IceGetListenConnectionString(listeners[i]);
    if (local < 0 && std::strncmp(id, "local/", 6) == 0) local = i;
    std::free(id);
  }
  if (local < 0) {
    std::fprintf(stderr, "no local transport\n");
    return 1;
  }
  char* id = IceGetListenConnectionString(listeners[local]);
  std::printf("SESSION_MANAGER=%s\n", id);
  std::fflush(stdout);
  std::free(id);

  std::vector<IceConn> conns;
  std::string input;
  for (;;) {
    // Rebuilt on every round: entry 0 is stdin, entry 1 the listener, and entry 2 + i belongs to
    // conns[i].
    std::vector<pollfd> fds{{0, POLLIN, 0},
                            {IceGetListenConnectionNumber(listeners[local]), POLLIN, 0}};
    for (IceConn c : conns) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 30000) <= 0) return 2;  // nobody drives it any more
    // Going backwards keeps the indices right: erasing conns[i] moves only later entries, which
    // have been handled already, so fds[2 + i] still matches for the rest.
    for (std::size_t i = conns.size(); i-- > 0;) {
      if (!(fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      IceConn c = conns[i];
      if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) {
        // A connection that broke before it became the session client has no SmsConn to clean up,
        // so only its ICE side is closed.
        if (client && SmsGetIceConnection(client) == c)
          close_connection(client, nullptr, 0, nullptr);
        else IceCloseConnection(c);
        conns.erase(conns.begin() + static_cast<long>(i));
      } else if (closed && !client) {
        conns.erase(conns.begin() + static_cast<long>(i));  // closed by the callback
      }
    }
    // New connections are added after the loop above, since they have no entry in this round's
    // fds.
    if (fds[1].revents & POLLIN) {
      IceAcceptStatus status;
      IceConn accepted = IceAcceptConnection(listeners[local], &status);
      if (accepted) conns.push_back(accepted);
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return closed ? 0 : 3;
      input.append(buf, static_cast<std::size_t>(n));
      // Only whole lines are acted on. After reading "save\ndi", "save" is handled and "di" waits
      // for the rest. The erase sits in the loop's step, so the continue below also drops its
      // line.
      for (std::size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1)) {
        const std::string line = input.substr(0, nl);
        if (!client) continue;
        if (line == "save") SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
        if (line == "die") SmsDie(client);
      }
    }
  }
}

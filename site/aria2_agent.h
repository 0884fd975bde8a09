#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "site/views.h"
#include "text/text_types.h"

namespace quelmarv {

// Where aria2's JSON-RPC interface is and how to reach it.
struct Aria2Config {
  std::string rpc_url = "http://127.0.0.1:6800/jsonrpc";
  std::string secret;  // never printed or logged
  // Empty: download_folder() for an aria2 on this machine; none for one elsewhere, whose
  // own folder is used (this machine's path would mean nothing there).
  std::string download_dir;
};

// Whether the RPC address names this machine (localhost, 127.0.0.0/8 or ::1).
bool is_loopback_rpc(std::string_view rpc_url);

// Reads the settings file (INI: section [aria2], keys rpc, secret and, optionally, dir) at
// `path`; missing file or keys leave the defaults. The Qt side reads the same file with
// QSettings.
Aria2Config load_aria2_config(const std::string& path);
// The settings file (settings_file_path()), which holds the [aria2] section.
std::string default_aria2_config_path();

// How one hand-off ended.
enum class Aria2Outcome {
  kAdded,        // aria2 took the task; `gid` names it
  kUnreachable,  // aria2 did not answer at the RPC address (or the address is unusable)
  kRefused,      // aria2 answered with an error, or with something that is not its answer
  kUnsafe,       // the address or its cookie was refused here; nothing was sent
};

// The outcome of one hand-off, for the user to see.
struct Aria2Result {
  bool ok = false;
  Aria2Outcome outcome = Aria2Outcome::kUnsafe;
  std::string gid;          // on success
  std::string status_text;  // what to show: "已添加到 aria2 GID" or why it failed
};

// Hands `address` to aria2 (aria2.addUri) with the site's cookies for it, a Referer of the
// site base address, the engine's User-Agent and the download folder. Refuses addresses that
// are not http, https or ftp, and addresses or cookies holding CR, LF, TAB or a zero byte,
// without sending anything. Blocks until aria2 answers or the request times out.
Aria2Result aria2_add_uri(const Aria2Config& config, std::string_view address);

// The address inside a Thunder link ("thunder://" and the Base64 of "AA", the address and
// "ZZ"); nullopt when `link` is not such a link. The result may hold any bytes.
std::optional<Bytes> decode_thunder_link(std::string_view link);

// The download-manager agent on Linux: "AddTask" decodes the Thunder link and hands its address
// to aria2; "CommitTasks2" has nothing left to do. `report` receives each result (may be empty).
std::unique_ptr<DownloadAgent> make_aria2_agent(Aria2Config config,
                                                std::function<void(const Aria2Result&)> report);

}  // namespace quelmarv

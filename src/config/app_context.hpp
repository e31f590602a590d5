// The application's fixed configuration, built once before the first window opens: identity,
// the main window, the folders the page may load local files from, the deep-link scheme, the
// updater's settings, the page's files and the content-security policy.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "config/embedded_assets.hpp"

namespace tesmera::config {

struct MainWindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Tesmera";
  int width = 960;
  int height = 680;
  int min_width = 760;
  int min_height = 500;
};

struct AppContext {
  std::string product_name = "Tesmera";
  std::string version;
  std::string identifier = "com.tesmera.desktop";
  std::string description = "Tesmera - AI Meeting Notes";
  MainWindowConfig main_window;
  // Folders whose files (at any depth) the page may load: "$HOME/.tesmera", "$HOME/Documents",
  // ..., "/tmp", with $HOME already put in. The data folder in force is added by the server.
  std::vector<std::string> local_file_roots;
  std::string deep_link_scheme = "tesmera";
  std::string update_url;
  std::string update_pubkey;
  std::string content_security_policy;
  EmbeddedAssetTable assets{std::span<const EmbeddedAsset>{}};
};

// Builds the configuration around the page's files (`page_assets()` in the program). Fails
// when a part of it cannot be made (the page table is empty, the home folder is unknown).
std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> page);

// The policy of src/config/content_security_policy.txt with the origins the page talks to added
// to connect-src: the configured backend and sign-in domain, and either the loopback identity
// emulator (when set) or, when an identity API key is set, the identity kit's own hosts
// (identity_kit_origins.hpp). `extra_media_origin` (when not empty) goes to media-src and
// img-src.
std::string content_security_policy(const std::string& extra_media_origin = "");

} // namespace tesmera::config

// The desktop application. The window shell lands later; until then the program reports where
// its data lives, which is what every other part of the system finds its files by.
#include <iostream>

#include "config/build_config.hpp"
#include "storage/data_dir.hpp"

int main() {
  auto data = tesmera::storage::get_data_dir();
  std::cout << "Tesmera " << tesmera::config::kAppVersion << "\n";
  std::cout << "データフォルダ: " << *data << "\n";
  return 0;
}

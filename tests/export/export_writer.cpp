// Writes one export in its own process: `export_writer NAME TEXT GATE` waits until the file GATE
// exists, so several writers start at the same moment, then prints the written path.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/base64.hpp"
#include "export_fs/exports.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(argv[3])) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::yield();
  }
  auto reply = vexa::export_write_file(argv[1], vexa::base64::encode(argv[2]));
  if (!reply) {
    std::cout << "error: " << reply.error() << "\n";
    return 1;
  }
  std::cout << *reply << "\n";
  return 0;
}

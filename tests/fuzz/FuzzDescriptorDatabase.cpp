// The descriptor tree's database file; a tree that loads is also searched,
// so its nodes and leaves are walked.
#include <iostream>
#include <random>

#include "KYRVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = KYRFuzz::ScratchFolder() + "/tree.db";
  static const std::vector<KYRVision::BinaryDescriptor> queries = [] {
    std::cerr.rdbuf(nullptr);  // the tree reports each refused file there
    std::mt19937 rng(3);
    std::vector<KYRVision::BinaryDescriptor> made(8);
    for (auto& descriptor : made)
      for (auto& byte : descriptor.mBytes) byte = std::uint8_t(rng());
    return made;
  }();
  KYRTest::WriteBytes(path, data, size);
  KYRVision::BinarySearchTree tree;
  if (!tree.read(path)) return 0;
  srrg_hbst::BinaryMatchableVector matchables;
  std::vector<srrg_hbst::BinaryMatch> matches;
  if (tree.makeQueryMatchables(queries, matchables)) tree.match(matchables, matches, 256, 1);
  tree.releaseMatchables(matchables);
  return 0;
}

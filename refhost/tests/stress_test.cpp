// Eight job steps in processes of their own run thousands of mixed requests on a few shared
// names; a model of who holds what, shared by all of them, checks every answer. At the end
// the catalog and the files agree and no lock is left. On each catalog engine. SVC99_STRESS_REQUESTS (per job step,
// default 3000) makes a longer soak run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support.h"

#ifndef SVC99_REFHOST_WORKER
#define SVC99_REFHOST_WORKER "svc99_refhost_worker"
#endif

namespace svc99::refhost::testing {
namespace {

namespace fs = std::filesystem;

class ModelStress : public ::testing::TestWithParam<Backend> {};

TEST_P(ModelStress, EightJobStepsAgreeWithAModelOfWhoHoldsWhat) {
  Scratch s{GetParam()};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  const char *soak = std::getenv("SVC99_STRESS_REQUESTS");
  const long requests = soak && std::atol(soak) > 0 ? std::atol(soak) : 3000;
  const std::string names = "MODEL.A,MODEL.B,MODEL.C,MODEL.D,MODEL.E";
  const std::string shared = s.root + "/model";
  {
    std::ofstream(shared, std::ios::binary) << std::string(4096, '\0');  // the cells, all zero
  }
  fs::create_directories(s.config.data_dir);
  std::vector<FILE *> workers;
  for (int k = 0; k < 8; ++k) {
    std::string cmd = worker_command(s.config, {"model:" + std::to_string(requests) + ":" + std::to_string(k + 11) +
                                                ":600:" + shared + ":" + names});
    workers.push_back(popen(cmd.c_str(), "r"));
    ASSERT_NE(workers.back(), nullptr);
  }
  long conflicts = 0;
  for (std::size_t k = 0; k < workers.size(); ++k) {
    char line[256] = {};
    const bool answered = std::fgets(line, sizeof line, workers[k]) != nullptr;
    SCOPED_TRACE("job step " + std::to_string(k + 1) + ": " + (answered ? line : "no line"));
    long done = 0, performed = 0, c = 0;
    EXPECT_EQ(std::sscanf(line, "model %ld performed %ld conflicts %ld", &done, &performed, &c), 3);
    EXPECT_EQ(done, requests);
    EXPECT_GT(performed, 0);
    conflicts += c;
    EXPECT_EQ(pclose(workers[k]), 0);
  }
  EXPECT_GT(conflicts, 0);  // the names were contended
  std::string error;
  ASSERT_TRUE(install(s.config, &error)) << error;
  std::vector<std::string> files;
  for (const std::string &f : data_files(s.config))
    if (f.rfind("MODEL.", 0) == 0) files.push_back(f);
  EXPECT_EQ(catalog_names("MODEL."), files);
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
  std::vector<VerifyFinding> findings;
  ASSERT_TRUE(verify_catalog(false, &findings, &error)) << error;
  EXPECT_TRUE(findings.empty());
}

INSTANTIATE_TEST_SUITE_P(Each, ModelStress, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

// Job steps that start side by side while the others make their identities (and, on SQLite,
// sweep the lock directory): every one gets its own and makes its data sets. On PostgreSQL an
// identity is one number drawn from a sequence, and the first starts make the catalog's
// tables at once; fewer starts show that, each costing a new session.
class StartingSideBySide : public ::testing::TestWithParam<Backend> {};

TEST_P(StartingSideBySide, JobStepsEachGetAnIdentity) {
  Scratch s{GetParam()};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  fs::create_directories(s.config.data_dir);
  const std::string starts = GetParam() == Backend::sqlite ? "150" : "50";
  std::vector<FILE *> workers;
  for (int k = 0; k < 8; ++k) {
    std::string cmd = worker_command(s.config, {"restart:" + starts + ":START.STEP" + std::to_string(k + 1)});
    workers.push_back(popen(cmd.c_str(), "r"));
    ASSERT_NE(workers.back(), nullptr);
  }
  for (std::size_t k = 0; k < workers.size(); ++k) {
    char line[256] = {};
    const bool answered = std::fgets(line, sizeof line, workers[k]) != nullptr;
    EXPECT_EQ(answered ? line : "no line", "restarted " + starts + "\n") << "job step " << k + 1;
    EXPECT_EQ(pclose(workers[k]), 0);
  }
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Each, StartingSideBySide, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
}  // namespace svc99::refhost::testing

// credential_process: the command split as a shell splits it (or given to /bin/sh when it needs
// one), its JSON document read, and every way a helper can fail (status, garbage, a version
// unknown, too much output, no end) made an error naming it without what it printed.
#include "platform/remote/credentials/credential_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/remote/s3_config.hpp"
#include "tests/platform/remote/credentials/credential_stubs.hpp"

namespace platform::remote {
namespace {

using namespace testing_credentials;

TEST(CredentialProcess, CommandsAreSplitAsAShellSplitsThem) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* command;
    std::optional<Words> words;  // none: run by /bin/sh
  };
  const Case cases[] = {
      {"helper --profile dev", Words{"helper", "--profile", "dev"}},
      {"  '/opt/my tools/helper'   \"a b\" c\\ d", Words{"/opt/my tools/helper", "a b", "c d"}},
      {"helper \"say \\\"hi\\\"\" 'it''s'", Words{"helper", "say \"hi\"", "its"}},
      {"helper --url=https://x/y", Words{"helper", "--url=https://x/y"}},
      {"helper | jq .creds", std::nullopt},
      {"helper > /tmp/out", std::nullopt},
      {"helper $HOME/x", std::nullopt},
      {"helper \"$HOME\"", std::nullopt},
      {"helper `id`", std::nullopt},
      {"helper; rm x", std::nullopt},
      {"helper ~/x", std::nullopt},
      {"FOO=1 helper", std::nullopt},
      {"helper 'unclosed", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command(c.command), c.words) << c.command;
}

class ProcessTest : public testing::Test {
 protected:
  TempHome home_{"process"};
  // An executable script in the home folder (its path has a space: it must be quoted).
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = home_.write("bin dir/" + name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return "'" + path + "'";
  }
};

TEST_F(ProcessTest, ItsDocumentGivesTheKeys) {
  // The arguments arrive as written: the key names the second one.
  const std::string helper =
      script("helper",
             "printf '{\"Version\": 1, \"AccessKeyId\": \"AKIA-%s\", \"SecretAccessKey\": "
             "\"proc-secret-1\", \"SessionToken\": \"proc-token-1\", \"Expiration\": \"%s\"}' "
             "\"$2\" \"$3\"\n");
  home_.write(".aws/config", "[profile dev]\ncredential_process = " + helper +
                                 " --account \"a b\" " + iso_in(std::chrono::minutes(90)) +
                                 "\n[profile piped]\ncredential_process = " + helper +
                                 " x piped 2030-01-01T00:00:00Z | cat\n");
  const S3Config c = resolve_s3_config(home_.env({{"AWS_PROFILE", "dev"}}));
  ASSERT_TRUE(c.credentials);
  EXPECT_EQ(c.credentials->access_key, "AKIA-a b");
  EXPECT_EQ(c.credentials->session_token, "proc-token-1");
  EXPECT_EQ(c.credential_source, "profile 'dev' (credential_process)");
  expect_secret_free(c.credential_source, {"proc-secret-1", "proc-token-1"});
  // A pipeline is the shell's: run by /bin/sh -c.
  const S3Config piped = resolve_s3_config(home_.env({{"AWS_PROFILE", "piped"}}));
  ASSERT_TRUE(piped.credentials);
  EXPECT_EQ(piped.credentials->access_key, "AKIA-piped");
}

TEST_F(ProcessTest, FailingHelpersAreErrorsThatShowNothingTheyPrinted) {
  struct Case {
    const char* name;
    std::string body;
    const char* expected;
  };
  const Case cases[] = {
      {"exit status", "echo 'vault is sealed' >&2\necho proc-leak-1\nexit 3\n",
       "exited with status 3: vault is sealed"},
      {"garbage", "echo 'AccessKeyId=AKIA proc-leak-2'\n", "output is not JSON"},
      {"unknown version",
       "echo '{\"Version\": 2, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"proc-leak-3\"}'\n",
       "has no \"Version\": 1"},
      {"no secret key", "echo '{\"Version\": 1, \"AccessKeyId\": \"proc-leak-4\"}'\n",
       "lacks AccessKeyId or SecretAccessKey"},
      {"bad expiration",
       "echo '{\"Version\": 1, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"proc-leak-5\", "
       "\"Expiration\": \"tomorrow\"}'\n",
       "Expiration that is not an ISO 8601 time"},
      {"too much output", "head -c 200000 /dev/zero | tr '\\0' x\n",
       "printed more than 65536 bytes"},
      {"deeply nested", "head -c 1000 /dev/zero | tr '\\0' '['\n", "nest"},
      {"killed", "kill -9 $$\n", "was killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home_.write(".aws/config", "[profile dev]\ncredential_process = " + script("h", c.body) + "\n");
    const S3Config got = resolve_s3_config(home_.env({{"AWS_PROFILE", "dev"}}));
    ASSERT_TRUE(got.credentials && got.credentials->refresh);
    auto keys = got.credentials->refresh->current();
    ASSERT_FALSE(keys);
    const std::string& m = keys.error().message();
    EXPECT_NE(m.find(c.expected), std::string::npos) << m;
    EXPECT_NE(m.find("profile 'dev'"), std::string::npos) << m;
    for (const char* leak :
         {"proc-leak-1", "proc-leak-2", "proc-leak-3", "proc-leak-4", "proc-leak-5"})
      EXPECT_EQ(m.find(leak), std::string::npos) << m;
  }
}

TEST_F(ProcessTest, AHelperWithoutEndIsStoppedAtItsLimit) {
  // The limit is given short here; the helper would sleep far past it.
  auto keys = run_credential_process(script("slow", "exec sleep 30\n"), "profile 'dev'", 300);
  ASSERT_FALSE(keys);
  EXPECT_NE(keys.error().message().find("did not finish within 300 ms"), std::string::npos)
      << keys.error().message();
}

}  // namespace
}  // namespace platform::remote

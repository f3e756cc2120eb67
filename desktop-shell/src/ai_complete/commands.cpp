#include "common/command.hpp"

#include "ai_complete/complete_request.hpp"
#include "ai_complete/completion.hpp"
#include "ai_complete/provider_keys.hpp"

namespace vexa {
namespace {

const ai::ProviderHosts& hosts_of(const ShellContext& ctx) {
  return ctx.ai_hosts != nullptr ? *ctx.ai_hosts : ai::public_provider_hosts();
}

Reply keys_status(Args&, ShellContext&) { return ai::ai_keys_status(); }

Reply keys_set(Args& args, ShellContext&) {
  auto provider = args.text("provider");
  if (!provider) return fail(provider.error());
  auto key = args.text("key");
  if (!key) return fail(key.error());
  return ai::ai_keys_set(*provider, *key);
}

Reply keys_delete(Args& args, ShellContext&) {
  auto provider = args.text("provider");
  if (!provider) return fail(provider.error());
  return ai::ai_keys_delete(*provider);
}

Reply keys_test(Args& args, ShellContext& ctx) {
  auto provider = args.text("provider");
  if (!provider) return fail(provider.error());
  return ai::ai_keys_test(*provider, hosts_of(ctx));
}

Reply complete(Args& args, ShellContext& ctx) {
  auto raw = args.object("request");
  if (!raw) return fail(raw.error());
  auto request = ai::decode_complete_request(*raw, args.command());
  if (!request) return fail(request.error());
  return ai::run_completion(*request, hosts_of(ctx)).to_json();
}

constexpr CommandEntry kCommands[] = {
    {"ai_keys_status", keys_status}, {"ai_keys_set", keys_set},   {"ai_keys_delete", keys_delete},
    {"ai_keys_test", keys_test},     {"ai_complete", complete},
};

}  // namespace

std::span<const CommandEntry> ai_commands() { return kCommands; }

}  // namespace vexa

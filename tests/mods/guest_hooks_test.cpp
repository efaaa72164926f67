// Guest hooks of the running plan as the execution engines call them: function-entry hooks and
// filters in plan order, the finish request, guest functions found by physical address, and
// instruction and memory-address hooks that hold only while their instruction is in memory.
#include "runtime_fixture.h"

#include <cstring>
#include <functional>
#include <stdexcept>

#include "core/memory.h"

namespace {

using namespace VelkarothV4;
using modrt::SessionTest;

std::vector<std::string> g_log;
std::function<int(CPUState *)> g_filter_a;
std::function<void(CPUState *)> g_entry_b;
std::function<void(CPUState *)> g_insn;
std::function<uint32_t(uint32_t)> g_move;

constexpr uint32_t kFunction = 0x80012340u;
constexpr uint32_t kGuest = 0x8F000100u;
constexpr uint32_t kInsnAt = 0x80020000u;
constexpr uint32_t kLoadWord = 0x8C880004u; // lw t0, 4(a0)

std::string who() {
    const ModResolution::Plugin *p = g_callback_context.plugin;
    return p ? p->id : "-";
}

class GuestHooks : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Refused when an earlier test registered them already; the registry tests may clear them.
        mod_register_function_filter_plugin("hook.a", kFunction, [](CPUState *c, uint32_t) {
            g_log.push_back("filter a as " + who());
            return g_filter_a ? g_filter_a(c) : 0;
        });
        mod_register_function_entry_plugin("hook.b", kFunction, [](CPUState *c, uint32_t) {
            g_log.push_back("entry b as " + who());
            if (g_entry_b) g_entry_b(c);
        });
        mod_register_guest_function_plugin("hook.b", kGuest, [](CPUState *c, uint32_t address) {
            g_log.push_back("guest " + std::to_string(address) + " as " + who());
            c->gpr[2] = 77;
        });
        mod_register_instruction_plugin("hook.a", kInsnAt, kLoadWord, [](CPUState *c, uint32_t) {
            g_log.push_back("insn as " + who());
            if (g_insn) g_insn(c);
        });
        mod_register_memory_address_plugin("hook.a", kInsnAt, kLoadWord,
                                           [](const CPUState *, uint32_t, uint32_t, uint32_t address) {
                                               return g_move ? g_move(address) : address;
                                           });
        g_log.clear();
        ASSERT_TRUE(init()) << error_;
        ModResolution r = plan();
        r.plugins = {{"hook.a", "pkg.a", "fa"}, {"hook.b", "pkg.b", "fb"}};
        ASSERT_TRUE(install(std::move(r))) << error_;
        mod_runtime_activate_plugins();
        std::memset(&cpu_, 0, sizeof cpu_);
        cpu_.gpr[31] = 0x80011000u;
        psx_write_word_raw(kInsnAt, kLoadWord);
    }
    void TearDown() override {
        g_filter_a = nullptr;
        g_entry_b = nullptr;
        g_insn = nullptr;
        g_move = nullptr;
        SessionTest::TearDown();
    }
    CPUState cpu_;
};

// Hooks at one address run in plan order, each as its own plugin; a filter that says so skips the
// function (pc = ra) and the later plugin's hooks do not run; nothing is left running afterwards.
TEST_F(GuestHooks, EntryHooksRunInPlanOrderAndAFilterSkips) {
    const int game_hooks = int(game_netplay_entry_hooks().size()); // they stay for the process
    ASSERT_EQ(g_psx_mod_function_entry_hooks, 2 + game_hooks);
    cpu_.pc = 0;
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction | 0x20000000u), 0); // KSEG1 form, same function
    EXPECT_EQ(g_log, (std::vector<std::string>{"filter a as hook.a", "entry b as hook.b"}));
    EXPECT_EQ(cpu_.pc, 0u);

    g_log.clear();
    g_filter_a = [](CPUState *c) {
        EXPECT_EQ(psx_mod_function_entry_active(), 1);
        return c ? 1 : 0;
    };
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"filter a as hook.a"}));
    EXPECT_EQ(cpu_.pc, cpu_.gpr[31]);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(g_callback_context.plugin, nullptr);
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction + 4), 0);
}

// The finish request is taken only with the CPU state the callback was given.
TEST_F(GuestHooks, FinishSkipsOnlyForTheCallbacksOwnCpu) {
    CPUState other{};
    g_entry_b = [&other](CPUState *) { EXPECT_EQ(psx_mod_finish_function(&other), 0); };
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 0);
    g_entry_b = [](CPUState *c) { EXPECT_EQ(psx_mod_finish_function(c), 1); };
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 1);
    EXPECT_EQ(cpu_.pc, cpu_.gpr[31]);
    EXPECT_EQ(psx_mod_finish_function(&cpu_), 0); // no callback runs
}

// A guest function is found by its physical address, gets the address as called and returns.
TEST_F(GuestHooks, GuestFunctionsAnswerEverySegment) {
    ASSERT_NE(int(g_psx_mod_guest_functions), 0);
    const uint32_t kseg1 = (kGuest & 0x1FFFFFFFu) | 0xA0000000u;
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, kseg1), 1);
    EXPECT_EQ(cpu_.gpr[2], 77u);
    EXPECT_EQ(cpu_.pc, cpu_.gpr[31]);
    EXPECT_EQ(g_log, (std::vector<std::string>{"guest " + std::to_string(kseg1) + " as hook.b"}));
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, kGuest + 4), 0);
    EXPECT_EQ(psx_mod_dispatch_guest_function(nullptr, kGuest), 0);
}

// An instruction hook runs for its word only while the word is still in memory, and gpr[0] stays
// 0; a memory hook moves the address unless the move changes its alignment.
TEST_F(GuestHooks, InstructionAndMemoryHooksFollowTheirWord) {
    ASSERT_EQ(g_psx_mod_instruction_hooks, 2);
    g_insn = [](CPUState *c) {
        c->gpr[8] += 5;
        c->gpr[0] = 9;
    };
    psx_mod_instruction(&cpu_, kInsnAt, kLoadWord);
    EXPECT_EQ(cpu_.gpr[8], 5u);
    EXPECT_EQ(cpu_.gpr[0], 0u);
    psx_mod_instruction(&cpu_, kInsnAt, kLoadWord + 1); // another word fetched
    EXPECT_EQ(cpu_.gpr[8], 5u);

    g_move = [](uint32_t a) { return a + 0x100; };
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kInsnAt, kLoadWord, 0x80030004u), 0x80030104u);
    g_move = [](uint32_t a) { return a + 1; };
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kInsnAt, kLoadWord, 0x80030004u), 0x80030004u);

    psx_write_word_raw(kInsnAt, 0); // the game rewrote its code
    g_move = [](uint32_t a) { return a + 0x100; };
    psx_mod_instruction(&cpu_, kInsnAt, kLoadWord);
    EXPECT_EQ(cpu_.gpr[8], 5u);
    EXPECT_EQ(psx_mod_memory_address(&cpu_, kInsnAt, kLoadWord, 0x80030004u), 0x80030004u);
}

// Another plan, and a network-play plan, leave no hook to run.
TEST_F(GuestHooks, TablesFollowThePlan) {
    // where the interpreter's runs must stop: the hooked word in any segment, its page marked
    const uint32_t page = (kInsnAt & 0x1FFFFFFFu) >> 12;
    const auto marked = [&] { return (g_psx_mod_instruction_hook_pages[page >> 5] >> (page & 31)) & 1u; };
    EXPECT_EQ(marked(), 1u);
    EXPECT_EQ(psx_mod_instruction_hook_from(kInsnAt - 8, kInsnAt + 8), kInsnAt);
    EXPECT_EQ(psx_mod_instruction_hook_from((kInsnAt & 0x1FFFFFFFu) | 0xA0000000u, kInsnAt | 0xA0000FFCu),
              (kInsnAt & 0x1FFFFFFFu) | 0xA0000000u);
    EXPECT_EQ(psx_mod_instruction_hook_from(kInsnAt - 8, kInsnAt - 4), 0xFFFFFFFFu);
    EXPECT_EQ(psx_mod_instruction_hook_from(kInsnAt + 4, kInsnAt + 0x1000), 0xFFFFFFFFu);

    mod_runtime_set_netplay_plan_for_test(true);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu_, kGuest), 0);
    psx_mod_instruction(&cpu_, kInsnAt, kLoadWord);
    EXPECT_EQ(psx_mod_function_entry(&cpu_, kFunction), 0);
    EXPECT_TRUE(g_log.empty()); // neither plugin has the host-output role
    mod_runtime_set_netplay_plan_for_test(false);

    ASSERT_TRUE(install(plan('c'))) << error_;
    EXPECT_EQ(g_psx_mod_function_entry_hooks, int(game_netplay_entry_hooks().size()));
    EXPECT_EQ(int(g_psx_mod_guest_functions), 0);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
    EXPECT_EQ(marked(), 0u);
    EXPECT_EQ(psx_mod_instruction_hook_from(kInsnAt - 8, kInsnAt + 8), 0xFFFFFFFFu);
}

// A hook that changes pc, or throws, stops the process naming the plugin.
TEST_F(GuestHooks, ABadHookStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // the halt's freeze dump lands in the working folder: the child's is the test's temporary one
    const auto in_tmp = [&] { std::filesystem::current_path(tmp_.path()); };
    g_insn = [](CPUState *c) { c->pc += 4; };
    EXPECT_DEATH((in_tmp(), psx_mod_instruction(&cpu_, kInsnAt, kLoadWord)),
                 "mod plugin hook.a changed pc in an instruction hook at 0x80020000");
    g_entry_b = [](CPUState *) { throw std::runtime_error("bad table"); };
    EXPECT_DEATH((in_tmp(), psx_mod_function_entry(&cpu_, kFunction)), "mod plugin hook.b failed: bad table");
}

// The game's own network-play hooks: refused without an address or a callable, stored once, and
// counted with the plugins' entry hooks so that the dispatcher asks.
TEST_F(GuestHooks, GameNetplayHooksRegisterOnce) {
    const auto filter = [](CPUState *, u32) { return 1; };
    const int before = g_psx_mod_function_entry_hooks;
    EXPECT_EQ(psx_game_register_netplay_function_filter(0, filter), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80013000u, nullptr), 0);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80013000u, filter), 1);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0xA0013000u, filter), 1); // the same record
    EXPECT_EQ(g_psx_mod_function_entry_hooks, before + 1);
    // Outside network play (and without the offline probe) the game's filter is not asked.
    EXPECT_EQ(psx_mod_function_entry(&cpu_, 0x80013000u), 0);
}

// The scheduler's all-zero record clears what a hook left running.
TEST(GuestHookContext, SaveAndRestoreRoundTrip) {
    CPUState cpu{};
    const ModResolution::Plugin plugin{"p", "pkg", "f"};
    unsigned char saved[32], zero[32] = {};
    {
        PluginCallScope scope(&plugin, &cpu);
        g_callback_context.finish_requested = true;
        EXPECT_EQ(mod_runtime_function_entry_context_save(saved), 1);
    }
    EXPECT_EQ(g_callback_context.plugin, nullptr);
    mod_runtime_function_entry_context_restore(saved);
    EXPECT_EQ(g_callback_context.plugin, &plugin);
    EXPECT_EQ(g_callback_context.cpu, &cpu);
    EXPECT_TRUE(g_callback_context.finish_requested);
    mod_runtime_function_entry_context_restore(zero);
    EXPECT_EQ(g_callback_context.plugin, nullptr);
    EXPECT_FALSE(g_callback_context.finish_requested);
}

} // namespace

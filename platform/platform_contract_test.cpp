// The platform contract suite on the simulated DOS machine.
#include "platform/dos_sim.h"
#include "platform/platform_contract.h"

namespace vemo {
namespace {

// Runs the shared PlatformContract tests against an in-memory DOS machine. The tests act through
// host(), while the other overrides change the same sim_ behind the platform's back, setting up
// files or altering them between calls. Paths start at base(), which the constructor creates.
class sim_fixture : public fixture {
public:
    // During construction the virtual call resolves to this class's base(), so an override in a
    // derived class would not be used here.
    sim_fixture() { sim_.add_dir(base()); }
    platform& host() override { return sim_; }
    void on_link_made(std::function<void()> action) override { sim_.on_link_made(std::move(action)); }
    std::string base() const override { return "C:\\FIXTURE"; }
    void make_dir(const std::string& path) override { sim_.add_dir(path); }
    void make_file(const std::string& path, const std::string& bytes, local_time t) override {
        // Packed DOS times count seconds in twos, so an odd t.second has no exact form.
        sim_.add_file(path, bytes, dos_date(t.year, t.month, t.day),
                      dos_time(t.hour, t.minute, t.second));
    }
    std::string make_hidden_file(const std::string& dir) override {
        sim_.add_file(join(dir, "HIDDEN.TXT"), "h", dos_sim::default_date,
                      dos_sim::default_time, ATTR_HIDDEN | ATTR_ARCHIVE);
        // The bare name is returned, not the joined path, so a caller must join it with dir again.
        return "HIDDEN.TXT";
    }
    void make_read_only_file(const std::string& path, const std::string& bytes) override {
        sim_.add_file(path, bytes, dos_sim::default_date, dos_sim::default_time,
                      ATTR_READ_ONLY | ATTR_ARCHIVE);
    }
    void move_dir(const std::string& from, const std::string& to) override {
        sim_.add_alias(to, from);
        sim_.remove(from);
    }
    void link_dir(const std::string& path, const std::string& target) override {
        sim_.add_alias(path, target);
    }
    void remake_dir(const std::string& path) override {
        sim_.remove(path);
        sim_.add_dir(path);
    }
    void remove_dir(const std::string& path) override { sim_.remove(path); }
    void link_file(const std::string& from, const std::string& to, const find_record&) override {
        // The order flips: add_link takes to first and from second, as add_alias does in move_dir.
        sim_.add_link(to, from);
    }
    void rewrite_keeping_time(const std::string& path, const find_record&) override {
        sim_.touch(path);
    }
    void replace_file(const std::string& path, const find_record& listed) override {
        // The bytes must be read before remove drops the path. The new file then takes its date,
        // time and attributes from listed, so those and the contents give no sign of the swap.
        std::string bytes = sim_.contents(path);
        sim_.remove(path);
        sim_.add_file(path, bytes, listed.date, listed.time, listed.attrib);
    }
    void make_read_only(const std::string& path) override {
        sim_.set_attrib(path, ATTR_READ_ONLY | ATTR_ARCHIVE);
    }

private:
    // Owned by value, so the reference from host() is valid only while the fixture lives.
    dos_sim sim_;
};

// Real directories under a fresh mkdtemp directory, removed afterwards

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, PlatformContract, sim_fixture);

}  // namespace
}  // namespace vemo

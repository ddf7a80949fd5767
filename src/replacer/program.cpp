#include "replacer/program.hpp"

#include "files/writer.hpp"
#include "replacer/code_chart.hpp"
#include "replacer/command_line.hpp"
#include "replacer/conversion.hpp"
#include "replacer/usage.hpp"

namespace chrsub::replacer {
namespace {

// Start-up's test of the standard streams: which of them is the console.
runtime::ConsoleFlags console_flags_of(platform::ConsoleHost& console) {
    return {console.input_is_terminal(), console.output_is_terminal()};
}

}  // namespace

Program::Program(platform::Host host_services, const RunOptions& run_options)
    : host(host_services),
      options(run_options),
      flags(console_flags_of(host_services.console)),
      channels(host_services.files),
      // A terminal that cannot show the display gets the stream, as a file
      // would; the keys still come from it.
      screen(host_services.console, !host_services.console.display_possible()) {}

void dispatch(Program& program, const std::vector<std::string>& arguments) {
    if (command_option(arguments) == CommandOption::help) return show_usage(program.screen);
    CommandWords words = command_words(arguments);
    if (words[0].empty()) return show_usage(program.screen);
    const std::string& file_name = words[0];
    if (file_name == "C") {
        program.channels.activity = {"showing the code chart", ""};
        return show_code_chart(program);
    }
    program.channels.activity = {"converting", arguments[0]};
    run_conversion(program, words, arguments);
}

int run_chrsub(platform::Host host, const std::vector<std::string>& arguments,
               const RunOptions& options) {
    // Before the Screen: the line goes out as it stands, and the terminal is
    // not asked where its cursor is.
    if (command_option(arguments) == CommandOption::version) return show_version(host.console);
    Program program(host, options);
    // This host has no break-checking setting to save or put back.
    runtime::EndSteps steps{
        [&program] { program.screen.flush(); },
        [&program] { files::close_all(program.channels); },
        [&program] { program.screen.put_back(); },
        [&program] { return program.channels.activity; },
    };
    return runtime::run_program(host.console, program.flags, steps,
                                [&] { dispatch(program, arguments); });
}

}  // namespace chrsub::replacer

// The console text screen: an 80 x 25 cell model with a cursor and a current
// colour, through which all of the program's visible output passes. In display
// mode it changes the shared DisplayGrid at once and hands it to the host,
// which draws in batches; in stream mode (standard output not a terminal) it
// writes the text to standard output as bytes instead.
//
// The Screen owns the grid and is its only writer. It keeps no reference to
// anything but the host, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/item_store.hpp"
#include "platform/console_host.hpp"
#include "platform/display_grid.hpp"

namespace chrsub::console {

class Screen {
public:
    // Display mode asks the host where the terminal's cursor stands and goes on
    // from there (a cursor on row 25 is placed on row 24, and the text area
    // scrolls once at the first operation). Stream mode asks nothing and starts
    // at stream column 1. Colour 7 on 0 either way. Nothing is drawn yet.
    Screen(platform::ConsoleHost& host, bool stream_mode);

    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Prints `text` as one item under the fit rule, each byte as put_text
    // takes it, then a line end if `line_end`. Never fails.
    void print_text(std::string_view text, bool line_end);

    // A run of items in stream mode, each as print_text without a line
    // end would print it, put together and handed to the host in large
    // pieces: the running count of a block of lines. Nothing else may happen
    // on the Screen until `finish`.
    class ItemRun {
    public:
        // Whatever the Screen still holds goes out first, so that the run
        // keeps its place in the stream.
        explicit ItemRun(Screen& screen) : screen_(screen), column_(screen.stream_column_) {
            screen.stream_flush_item();
        }
        ItemRun(const ItemRun&) = delete;
        ItemRun& operator=(const ItemRun&) = delete;

        // `count` items of `length` bytes (up to 16) that differ only in
        // their first 8: the i-th (from 0) is `first` + i * `step` there and
        // `second` in the next 8, little-endian. Made in place in the
        // buffer, each written whole and the next laid over its spare bytes;
        // a line end is written before each and kept only where the fit rule
        // wants it, so that no branch depends on where the lines break.
        void add(std::uint64_t first, std::uint64_t second, std::uint64_t step, std::size_t length,
                 std::size_t count) {
            const int width = static_cast<int>(length);
            char* to = buffer_ + used_;
            char* const full = buffer_ + piece;
            int column = column_;
            // fits_at for up to 16 bytes, which always fit at column 1: the
            // last column they fit at.
            const int last_column = screen_columns_left(1) + 1 - width;
            for (; count > 0; --count, first += step) {
                const bool line_end = column > last_column;
                std::memcpy(to, "\r\n", 2);
                to += 2 * static_cast<std::size_t>(line_end);
                column = line_end ? 1 : column;
                store_sixteen(to, first, second);
                to += length;
                column += width;
                if (to >= full) [[unlikely]] {
                    used_ = static_cast<std::size_t>(to - buffer_);
                    hand_over();
                    to = buffer_;
                }
            }
            used_ = static_cast<std::size_t>(to - buffer_);
            column_ = column;
        }

        void finish();

    private:
        static constexpr std::size_t piece = 64 * 1024;
        void hand_over();

        Screen& screen_;
        int column_;
        std::size_t used_ = 0;
        char buffer_[piece + 16 + 2 + 16];
    };

    // Moves the cursor; a missing row or column keeps the current one (a wrap
    // pending cursor keeps column 81). Raises run-time error 5 for a row
    // outside 1-25 or a column outside 1-80, with nothing moved. Stream mode:
    // the same checks, nothing written.
    void locate(const std::optional<int>& row, const std::optional<int>& column);

    // Sets the current colour for later glyphs and blanks; a missing
    // background keeps the current one. Raises run-time error 5 for a
    // foreground outside 0-31 or a background outside 0-15, with nothing
    // changed.
    void set_color(int foreground, std::optional<int> background = std::nullopt);

    // Blanks rows 1-25 in the current attribute; cursor to row 1, column 1.
    // Stream mode: writes nothing.
    void clear_screen();

    // Each byte of `bytes` in order writes one glyph, or acts on one of the
    // control codes 7, 9, 10, 11, 12, 13, 28, 29, 30, 31; stream mode writes
    // the byte (0 dropped, 10 and 13 as CR LF). Without the fit rule, drawn
    // as one operation (a formatted field and the literals around it).
    void put_text(std::string_view bytes);

    // Whether the Screen writes a stream (standard output not a terminal).
    bool stream_mode() const { return stream_mode_; }

    // Hands everything drawn or written so far to the host at once (before a
    // key wait, a report, the end).
    void flush();

    // The Screen's end step: flush, then the host puts the display back, if
    // the Screen was used in display mode at all.
    void put_back();

    // The cells and marks as the operations left them (what the host draws
    // at its next present).
    const platform::DisplayGrid& grid() const { return grid_; }
    // Row 1-25 and column 1-81 (81: wrap pending). In stream mode the row is
    // always 1 and the column is the stream column, which counts from 1 and
    // may pass 81.
    int cursor_row() const { return stream_mode_ ? 1 : row_; }
    int cursor_column() const { return stream_mode_ ? stream_column_ : column_; }

private:
    void begin_operation();
    void end_operation();

    void put_code(unsigned char code);
    void put_glyph(unsigned char code);
    void new_line();
    void scroll_text_area();
    void clear_cells();
    // The fit rule: an item fits in the cells left on the line (none when
    // wrap pending; fewer than none once a stream line has passed column
    // 81), and one that does not fits on a line of its own.
    static bool fits_at(int column, int length) {
        return length <= screen_columns_left(column) || column == 1;
    }
    static int screen_columns_left(int column) { return platform::screen_columns - (column - 1); }
    bool fits(int length) const;
    void fit(int length);
    void put_bytes(std::string_view bytes);
    void print_on_display(std::string_view text, int length, bool line_end);
    const unsigned char* put_glyph_run(const unsigned char* from, const unsigned char* end);
    void mark_cursor();

    void stream_item(std::string_view text, int length, bool line_end);
    void stream_bytes(std::string_view bytes);
    void stream_line_end();
    void stream_flush_item();

    platform::ConsoleHost& host_;
    bool stream_mode_;
    bool used_ = false;
    bool scroll_at_first_use_ = false;

    platform::DisplayGrid grid_{};
    int row_ = 1;
    int column_ = 1;
    int foreground_ = 7;
    int background_ = 0;
    unsigned char attribute_ = 0x07;

    int stream_column_ = 1;
    // The bytes of the current item in stream mode, handed to the host in one
    // write; reused, so printing allocates nothing once it has grown.
    std::string stream_item_;
};

}  // namespace chrsub::console

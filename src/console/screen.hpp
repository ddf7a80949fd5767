// The console text screen: an 80 x 25 cell model with a cursor and a current
// colour, through which all of the program's visible output passes. In display
// mode it changes the shared DisplayGrid at once and hands it to the host,
// which draws in batches; in stream mode (standard output not a terminal) it
// writes the text to standard output as bytes instead.
//
// The Screen owns the grid and is its only writer. It keeps no reference to
// anything but the host, which must outlive it.
#pragma once

#include <array>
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

// Where a stream's run of items of one length goes, ten at a time: for each
// length (1 to 16) and each number of items that still fit on the line (10:
// all of them), the places of the ten items and of two line ends from where
// the ten start. A line end past the last of the ten, or past the last item
// that is there, lands where later items go.
struct ItemGroupPlaces {
    std::uint8_t item[10];
    std::uint8_t line_end[2];
};
struct ItemWidthPlaces {
    // x * reciprocal >> 16 is x / length for x up to 81.
    std::uint32_t reciprocal = 0;
    std::uint32_t per_line = 0;
    ItemGroupPlaces by_room[11] = {};
};

constexpr std::array<ItemWidthPlaces, 17> item_places() {
    std::array<ItemWidthPlaces, 17> table{};
    for (std::size_t length = 1; length <= 16; ++length) {
        ItemWidthPlaces& width = table[length];
        width.reciprocal = static_cast<std::uint32_t>((std::size_t{1} << 16) / length + 1);
        width.per_line = static_cast<std::uint32_t>(static_cast<std::size_t>(platform::screen_columns) / length);
        for (std::size_t room = 0; room <= 10; ++room) {
            ItemGroupPlaces& places = width.by_room[room];
            const std::size_t next_room = room + width.per_line;
            for (std::size_t i = 0; i < 10; ++i) {
                const std::size_t breaks = (i >= room ? 1 : 0) + (i >= next_room ? 1 : 0);
                places.item[i] = static_cast<std::uint8_t>(i * length + 2 * breaks);
            }
            places.line_end[0] = static_cast<std::uint8_t>((room < 10 ? room : 10) * length);
            places.line_end[1] = static_cast<std::uint8_t>((next_room < 10 ? next_room : 10) * length + 2);
        }
    }
    return table;
}
inline constexpr std::array<ItemWidthPlaces, 17> item_places_by_width = item_places();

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

        // `count` items of `length` bytes (1 to 16) that differ only in
        // their first 8: the i-th (from 0) is `first` + i * `step` there and
        // `second` in the next 8, little-endian. Made in place in the
        // buffer, ten at a time at places looked up by how many still fit
        // on the line, so that no item waits for the one before it: each is
        // written whole over the spare bytes of the one before, items past
        // the last are written too and later laid over, and the line ends
        // (at most two among ten items of up to 16 bytes) go in afterwards.
        void add(std::uint64_t first, std::uint64_t second, std::uint64_t step, std::size_t length,
                 std::size_t count) {
            if (length == 0 || length > 16) [[unlikely]] {
                add_one_by_one(first, second, step, length, count);
                return;
            }
            if (length != width_) [[unlikely]] take_width(length);
            const ItemWidthPlaces& width = item_places_by_width[length];
            // In locals: the items' stores may alias anything a char may.
            char* to = buffer_ + used_;
            char* const full = buffer_ + piece;
            std::size_t room = room_;
            int column = column_;
            const std::size_t per_line = width.per_line;
            while (count > 0) {
                const std::size_t items = count < group ? count : group;
                const ItemGroupPlaces places = width.by_room[room < group ? room : group];
                ItemWords words(first, second, step);
#pragma GCC unroll 10
                for (std::size_t i = 0; i < group; ++i) {
                    words.store(to + places.item[i]);
                    words.next();
                }
                std::memcpy(to + places.line_end[0], "\r\n", 2);
                std::memcpy(to + places.line_end[1], "\r\n", 2);
                const std::size_t breaks =
                    static_cast<std::size_t>(items > room) + static_cast<std::size_t>(items > room + per_line);
                to += places.item[items - 1] + length;
                room += breaks * per_line - items;
                column = breaks == 0 ? column + static_cast<int>(items * length)
                                     : 1 + static_cast<int>((per_line - room) * length);
                first += step * items;
                count -= items;
                to = handed_over_if_full(to, full);
            }
            used_ = static_cast<std::size_t>(to - buffer_);
            room_ = room;
            column_ = column;
        }

        // add as the fit rule reads, an item at a time: a line end is
        // written before each and kept only where the fit rule wants it.
        void add_one_by_one(std::uint64_t first, std::uint64_t second, std::uint64_t step, std::size_t length,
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
                to = handed_over_if_full(to, full);
            }
            used_ = static_cast<std::size_t>(to - buffer_);
            column_ = column;
            width_ = 0;
        }

        void finish();

    private:
        // Where the next item goes: `to`, or the buffer's start once the
        // piece up to `to` is full and handed on.
        char* handed_over_if_full(char* to, const char* full) {
            if (to < full) [[likely]] return to;
            used_ = static_cast<std::size_t>(to - buffer_);
            hand_over();
            return buffer_;
        }
        static constexpr std::size_t piece = 64 * 1024;
        static constexpr std::size_t group = std::size(ItemGroupPlaces{}.item);
        void hand_over();

        // The items that fit on the line from the column, for this length.
        void take_width(std::size_t length);

        Screen& screen_;
        int column_;
        std::size_t used_ = 0;
        // The length of the last items (0: none) and how many more of them
        // fit on the line.
        std::size_t width_ = 0;
        std::size_t room_ = 0;
        // A group may start just short of a full piece: its items, two
        // line ends and the spare bytes of the last.
        char buffer_[piece + group * 16 + 2 * 2 + 16];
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

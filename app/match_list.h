#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

// Where the matches of a search lie in the lines of the view, in the order
// they were found: positions only, a few bytes each (per match its line as
// the distance from the match before, its column and its length, in 7-bit
// groups; per block of matches where the block starts).
class MatchList
{
public:
    struct Match {
        qsizetype line = 0;
        qsizetype column = 0;
        qsizetype length = 0;
    };

    // `m` lies after every match kept so far.
    void append(const Match &m);
    qsizetype size() const { return count; }
    bool empty() const { return count == 0; }
    Match at(qsizetype index) const;
    Match back() const { return at(count - 1); }
    // The first match that starts after (line, column), or size(); the last
    // that starts before it, or -1.
    qsizetype first_after(qsizetype line, qsizetype column) const;
    qsizetype last_before(qsizetype line, qsizetype column) const;
    // Drops the matches on `line` and after.
    void drop_from_line(qsizetype line);
    // Drops everything and gives its memory back.
    void clear();
    std::size_t memory() const;

private:
    static constexpr qsizetype perBlock = 32;
    struct Block {
        qsizetype line;
        qsizetype column;
        std::size_t offset;
    };
    // Decodes the matches of a block in turn.
    struct Reader {
        const std::uint8_t *at;
        qsizetype line;
        Match next();
    };
    Reader reader(std::size_t block) const;
    void put(quint64 value);

    std::vector<Block> blocks;
    std::vector<std::uint8_t> bytes;
    qsizetype count = 0;
    qsizetype lastLine = 0;
};

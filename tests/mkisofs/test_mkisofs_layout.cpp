// The image tool's layout on trees built in memory: limits that refuse a tree before anything
// is written.

#include "tools/mkisofs/layout.h"
#include "tools/mkisofs/sourcetree.h"

#include <gtest/gtest.h>

using namespace quib::mkisofs;

namespace {

// A root with `folders` empty folders in total (the root included), `perParent` to a parent.
void addFolders(SourceTree& tree, int folders, int perParent)
{
    std::vector<Node*> parents{tree.root()};
    size_t next = 0;
    int made = 0;
    for (int n = 1; n < folders; ++n) {
        Node* parent = parents[next];
        Node* folder = tree.newFolder(parent, "f" + QByteArray::number(n));
        parent->dir->children.push_back(folder);
        parents.push_back(folder);
        if (++made == perParent) {
            made = 0;
            ++next;
        }
    }
}

TEST(MkisofsLayout, PathTablesRefuseMoreThan65535Folders)
{
    // Path-table records name their parent with 16 bits; a larger tree is refused with its
    // count instead of parents clamped at 65535.
    const struct {
        int folders;  // the root included
        bool udf;
        bool accepted;
    } rows[] = {{65535, false, true}, {65536, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folders);
        SourceTree tree(1700000000);
        addFolders(tree, row.folders, 16);
        ImageSettings settings;
        settings.udf = row.udf;
        ImageLayout layout(tree, settings);
        EXPECT_EQ(layout.build(), row.accepted) << layout.error().toStdString();
        if (!row.accepted) {
            EXPECT_TRUE(layout.error().startsWith(QString::number(row.folders) + QStringLiteral(" folders")))
                << layout.error().toStdString();
            EXPECT_TRUE(layout.error().contains(QStringLiteral("at most 65535"))) << layout.error().toStdString();
            EXPECT_EQ(layout.totalBlocks(), 0u);
        }
    }
}

TEST(MkisofsLayout, TheRelocationFolderCountsTowardsTheLimit)
{
    // 65534 folders and one deeper than 8 levels: the relocation folder makes 65536.
    SourceTree tree(1700000000);
    addFolders(tree, 65535 - 8, 16);
    Node* at = tree.root();
    for (int level = 1; level <= 8; ++level) {
        Node* folder = tree.newFolder(at, "deep" + QByteArray::number(level));
        at->dir->children.push_back(folder);
        at = folder;
    }
    ImageLayout layout(tree, ImageSettings());
    EXPECT_FALSE(layout.build());
    EXPECT_TRUE(layout.error().startsWith(QStringLiteral("65536 folders"))) << layout.error().toStdString();
}

TEST(MkisofsTextArena, TextsStayWhereTheyWereStored)
{
    // Texts of every length fill several 1 MiB blocks, none split at a block's end; one
    // longer than a block spans consecutive ones. Every view still shows its own bytes after
    // all the others were added.
    TextArena arena;
    std::vector<QByteArray> texts;
    std::vector<TextRef> refs;
    for (int i = 0; i < 30000; ++i) {
        QByteArray text(1 + (i * 7919) % 255, char('a' + i % 26));
        text += QByteArray::number(i);
        if (i == 12345)
            text = QByteArray(3 * (1 << 20) + 17, 'L') + QByteArray::number(i);
        texts.push_back(text);
        refs.push_back(arena.add(text));
    }
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(arena.view(refs[i]), texts[i]) << i;
    EXPECT_TRUE(arena.add(QByteArray()).isEmpty());
    EXPECT_TRUE(arena.view(TextRef()).isEmpty());
}

} // namespace

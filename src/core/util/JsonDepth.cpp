#include "util/JsonDepth.h"

namespace torvela {
namespace {

using Tree = Json;

// The library's own tree builder, stopped as soon as a container opens too deep. The parser
// itself keeps its nesting on the heap, so nothing here recurses.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Tree> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Tree>;
    explicit BoundedBuilder(Tree& tree) : Base(tree, false) {}

    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_object() {
        --m_depth;
        return Base::end_object();
    }
    bool end_array() {
        --m_depth;
        return Base::end_array();
    }

private:
    bool enter() { return ++m_depth <= kMaxJsonDepth; }
    std::size_t m_depth = 0;
};

} // namespace

Tree parseJsonBounded(std::string_view text) {
    Tree root;
    BoundedBuilder builder(root);
    if (!Tree::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored())
        return Tree(Tree::value_t::discarded);
    return root;
}

} // namespace torvela

from conftest import PROGRAMS


def test_tree_imports_its_own_copies(tree):
    out = tree.check_program(PROGRAMS / "tree_copies.py", str(tree.root))
    assert out.strip() == "True"

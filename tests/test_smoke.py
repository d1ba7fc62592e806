def test_tree_imports_copies(tree):
    out = tree.check(
        """
        import korvane.coordinate, korvane.footer
        print(korvane.coordinate.__file__.startswith(%r))
        """
        % str(tree.root)
    )
    assert out.strip() == "True"

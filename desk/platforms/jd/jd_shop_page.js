// JD shop search page: the listed products as {"item":[{title, spid, price,
// commit, dpID}]}; dpID is the text "null" (the run supplies the shop id).
// A product element lacking one of its parts makes the whole script throw.
// No placeholders.
function jdShopPage() {
    function between(s, left, right) {
        var b = s.indexOf(left) + left.length;
        return s.substring(b, s.indexOf(right));
    }
    var list = document.querySelectorAll('.j-module>ul>li.jSubObject');
    var item = [];
    for (var i = 0; i < list.length; i++) {
        var a = list[i].querySelector('.jDesc>a');
        item.push({
            title: a.innerText.replace('\n', ''),
            spid: between(a.getAttribute('href'), 'com/', '.html'),
            price: list[i].querySelector('.jPrice .jdNum').innerText,
            commit: list[i].querySelector('.jPrice .jExtra .jCommentNum').innerText,
            dpID: 'null'
        });
    }
    return {item: item};
}
jdShopPage();

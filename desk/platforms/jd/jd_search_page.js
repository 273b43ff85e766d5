// JD keyword result page: the listed products as {"item":[{title, spid,
// price, commit, dpID}]}; dpID is the shop id cut from the shop link.
// A product element lacking one of its parts makes the whole script throw.
// No placeholders.
function jdSearchPage() {
    function between(s, left, right) {
        var b = s.indexOf(left) + left.length;
        return s.substring(b, s.indexOf(right));
    }
    var list = document.querySelectorAll('.gl-warp.clearfix > li');
    var item = [];
    for (var i = 0; i < list.length; i++) {
        var e = list[i];
        item.push({
            title: e.querySelector('.p-name.p-name-type-2').innerText.replace('\n', ''),
            spid: between(e.querySelector('.p-name.p-name-type-2 a').getAttribute('href'), 'com/', '.html'),
            price: e.querySelector('.p-price i').innerText,
            commit: e.querySelector('.p-commit a').innerText,
            dpID: between(e.querySelector('.p-shop a').getAttribute('href'), 'index-', '.html')
        });
    }
    return {item: item};
}
jdSearchPage();
